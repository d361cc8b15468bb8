#pragma once
// Small text helpers shared by the checks, the settings and the logger.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view s);
bool is_unicode_space(char32_t c);

bool iequals_ascii(std::string_view a, std::string_view b);

// The UTF-8 form of one code point, appended to `out`.
void append_utf8(std::string& out, char32_t cp);
// Full Unicode lower-casing of each code point of valid UTF-8 (invalid bytes stay as they are).
std::string unicode_lower(std::string_view s);

}  // namespace orv::text
