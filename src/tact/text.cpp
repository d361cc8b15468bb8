#include "tact/text.hpp"

namespace orv::tact {

namespace {

// Decodes one code point of valid UTF-8 at i and advances i.
char32_t next_cp(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return cp;
}

// Start of the code point that ends just before `end`.
std::size_t prev_start(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t i = begin;
        if (!is_unicode_space(next_cp(s, i))) break;
        begin = i;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = prev_start(s, end);
        std::size_t i = start;
        if (!is_unicode_space(next_cp(s, i))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string> split_space(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0, piece = 0;
    while (i < s.size()) {
        std::size_t start = i;
        if (is_unicode_space(next_cp(s, i))) {
            if (start > piece) out.emplace_back(s.substr(piece, start - piece));
            piece = i;
        }
    }
    if (s.size() > piece) out.emplace_back(s.substr(piece));
    return out;
}

}  // namespace orv::tact
