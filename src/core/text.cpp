#include "core/text.hpp"

#include <locale>

namespace orv::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_cp(std::string& out, char32_t cp) {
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

}  // namespace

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

namespace {
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower_ascii(c);
    return out;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        unsigned char c = at(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The lead byte fixes the length and narrows the range of the second byte (no overlong forms,
        // no surrogates, nothing past U+10FFFF), so each maximal invalid subpart is one replacement.
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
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
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool good = true;
        for (std::size_t k = 1; k < len; ++k, ++j) {
            unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
            if (j >= n || at(j) < lo_k || at(j) > hi_k) {
                good = false;
                break;
            }
        }
        if (good) out.append(s.substr(i, len));
        else out += kReplacement;
        i = j;
    }
    return out;
}

std::vector<std::string> split_space(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0, piece = 0;
    while (i < s.size()) {
        Decoded d = decode_utf8(s, i);
        if (d.cp && is_unicode_space(*d.cp)) {
            if (i > piece) out.emplace_back(s.substr(piece, i - piece));
            piece = i + d.len;
        }
        i += d.len;
    }
    if (s.size() > piece) out.emplace_back(s.substr(piece));
    return out;
}

namespace {

// One process-wide UTF-8 locale; without it only ASCII letters change case.
const std::ctype<wchar_t>* wide_ctype() {
    static const std::ctype<wchar_t>* ctype = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return ctype;
}

std::string map_case(std::string_view s, bool upper) {
    const auto* ctype = wide_ctype();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode_utf8(s, i);
        if (!d.cp) {
            out.push_back(s[i]);
        } else {
            char32_t cp = *d.cp;
            if (cp < 0x80) {
                if (!upper && cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
                if (upper && cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
            } else if (ctype) {
                auto w = static_cast<wchar_t>(cp);
                cp = static_cast<char32_t>(upper ? ctype->toupper(w) : ctype->tolower(w));
            }
            append_cp(out, cp);
        }
        i += d.len;
    }
    return out;
}

}  // namespace

std::string unicode_lower(std::string_view s) { return map_case(s, false); }
std::string unicode_upper(std::string_view s) { return map_case(s, true); }

}  // namespace orv::text
