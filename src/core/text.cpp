#include "core/text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace orv::text {

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

Decoded decode_utf8(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(at);
    if (b0 < 0x80) return {char32_t(b0), 1};
    std::size_t need;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) { need = 1; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { need = 2; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { need = 3; cp = b0 & 0x07; min = 0x10000; }
    else return {std::nullopt, 1};
    if (at + need >= s.size()) return {std::nullopt, 1};
    for (std::size_t k = 1; k <= need; ++k) {
        unsigned char b = byte(at + k);
        if ((b & 0xC0) != 0x80) return {std::nullopt, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {std::nullopt, 1};
    return {cp, need + 1};
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode_utf8(s, i);
        if (!d.cp) return false;
        i += d.len;
    }
    return true;
}

std::string_view trim_space(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        Decoded d = decode_utf8(s, b);
        if (!d.cp || !is_unicode_space(*d.cp)) break;
        b += d.len;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Step back to the start of the last code point.
        std::size_t st = e - 1;
        while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80 && e - st < 4) --st;
        Decoded d = decode_utf8(s, st);
        if (!d.cp || st + d.len != e || !is_unicode_space(*d.cp)) break;
        e = st;
    }
    return s.substr(b, e - b);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view b) {
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    const std::size_t n = b.size();
    while (i < n) {
        auto c = static_cast<std::uint8_t>(b[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool good = true;
        for (std::size_t k = 1; k < len; ++k, ++j) {
            std::uint8_t lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
            if (j >= n || static_cast<std::uint8_t>(b[j]) < lo_k || static_cast<std::uint8_t>(b[j]) > hi_k) {
                good = false;
                break;
            }
        }
        if (good) {
            out.append(b.substr(i, len));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i = j;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string unicode_lower(std::string_view s) {
    // A process-wide locale object; towlower_l reads it without touching the global locale.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode_utf8(s, i);
        if (!d.cp) {
            out.push_back(s[i]);
        } else {
            char32_t cp = *d.cp;
            if (cp < 0x80) {
                if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
            } else if (utf8) {
                cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
            }
            append_utf8(out, cp);
        }
        i += d.len;
    }
    return out;
}

}  // namespace orv::text
