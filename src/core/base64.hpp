#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/"), read strictly.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orv {

inline int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Padded groups of four only; a short last group needs exactly its "=" and zero spare bits.
inline std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view t) {
    if (t.empty() || t.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (t.back() == '=') pad = t[t.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(t.size() / 4 * 3);
    for (std::size_t i = 0; i < t.size(); i += 4) {
        bool last = i + 4 == t.size();
        std::size_t data = last ? 4 - pad : 4;
        std::uint32_t acc = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int d = 0;
            if (j < data) {
                d = base64_digit(t[i + j]);
                if (d < 0) return std::nullopt;
            } else if (t[i + j] != '=') {
                return std::nullopt;
            }
            acc = acc << 6 | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(acc >> 16));
        if (data >= 3) out.push_back(static_cast<std::uint8_t>(acc >> 8));
        if (data == 4) out.push_back(static_cast<std::uint8_t>(acc));
        if (data == 3 && (acc & 0xFF) != 0) return std::nullopt;
        if (data == 2 && (acc & 0xFFFF) != 0) return std::nullopt;
    }
    return out;
}

}  // namespace orv
