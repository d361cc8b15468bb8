#pragma once
// Base64 of RFC 4648: the standard alphabet with "=" padding, and the URL-safe alphabet without it.
// Decoders are strict: one spelling per byte string, nothing else accepted.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
// Groups of four with canonical padding and zero spare bits; no white space. Empty text is no bytes.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// "-" and "_" for "+" and "/", no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
inline std::string base64url_encode(std::string_view bytes) {
    return base64url_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
// Unpadded only ("=" refused), zero spare bits, no length of 1 modulo 4.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace orv
