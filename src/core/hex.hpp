#pragma once
// Lower-case hexadecimal text of bytes, and its reverse (either case accepted).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline std::string to_hex(std::span<const std::uint8_t> b) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (std::uint8_t c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when every character is a hex digit (either case); true for empty text.
inline bool is_hex(std::string_view t) {
    for (char c : t)
        if (hex_digit(c) < 0) return false;
    return true;
}

// None for an odd length or a character that is not a hex digit.
inline std::optional<std::vector<std::uint8_t>> from_hex(std::string_view t) {
    if (t.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(t.size() / 2);
    for (std::size_t i = 0; i < t.size(); i += 2) {
        int hi = hex_digit(t[i]), lo = hex_digit(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace orv
