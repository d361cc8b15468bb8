#pragma once
// The text helpers every layer shares: UTF-8 decoding, Unicode white space, lossy UTF-8, lower-casing
// and ASCII comparison.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::text {

// Removes Unicode White_Space from both ends of UTF-8 text. Invalid bytes are not space and stay.
std::string_view trim_space(std::string_view s);

// One decoded code point; `len` bytes were used. Invalid sequences give nullopt with len 1.
struct Decoded {
    std::optional<char32_t> cp;
    std::size_t len = 1;
};
Decoded decode_utf8(std::string_view s, std::size_t at);
bool is_valid_utf8(std::string_view s);
bool is_unicode_space(char32_t c);

// Equal when the two differ only in the case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);
// ASCII letters lower-cased; every other byte stays (no locale is consulted).
std::string ascii_lower(std::string_view s);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view s);
inline std::string utf8_lossy(std::span<const std::uint8_t> b) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Pieces between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string> split_space(std::string_view s);
// Simple (one-to-one) lower-casing of every code point; invalid bytes stay as they are.
std::string unicode_lower(std::string_view s);
// Simple (one-to-one) upper-casing, by the same rules.
std::string unicode_upper(std::string_view s);

}  // namespace orv::text
