/*
 * Sets the TCP keepalive probe count and turns textual IP addresses into bytes in network order.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/socket.hpp"

namespace orv::platform {

void set_keepalive_probes(std::intptr_t socket, int probes) {
    (void)::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(const std::string& text) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    std::array<std::uint8_t, 4> out{};
    std::memcpy(out.data(), &a, out.size());  // network order: out[0] is the first number
    return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(const std::string& text) {
    in6_addr a{};
    if (::inet_pton(AF_INET6, text.c_str(), &a) != 1) return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    // The bytes are already in network order, so "::1" gives fifteen zeros followed by 1.
    std::memcpy(out.data(), &a, out.size());
    return out;
}

}  // namespace orv::platform
