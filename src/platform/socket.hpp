#pragma once
// Socket options the HTTP client sets on connections it opens.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orv::platform {

// How many unanswered keep-alive probes close an idle connection; best effort.
void set_keepalive_probes(std::intptr_t socket, int probes);

// Numeric addresses in the system's own notation: dotted IPv4 ("127.0.0.1"), IPv6 without brackets.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(const std::string& text);
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(const std::string& text);

}  // namespace orv::platform
