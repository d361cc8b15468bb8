#pragma once
// 16-byte keys, their lower-case hex text (core's codec), and MD5 over byte spans.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/hex.hpp"
#include "tact/byte_reader.hpp"

namespace orv::tact {

// Content keys, encoded keys and MD5 digests are all 16 bytes.
using Key16 = std::array<std::uint8_t, 16>;
using Md5 = Key16;

// Keys are MD5 digests, so their first bytes are already well spread.
struct Key16Hash {
    std::size_t operator()(const Key16& k) const noexcept {
        std::size_t h = 0;
        for (int i = 0; i < 8; ++i) h = (h << 8) | k[static_cast<std::size_t>(i)];
        return h;
    }
};

// The 16 bytes at the start of b; b must hold at least 16.
inline Key16 key16(Bytes b) {
    Key16 k;
    for (std::size_t i = 0; i < 16; ++i) k[i] = b[i];
    return k;
}

using orv::to_hex;
Md5 md5(Bytes b);
inline std::string to_hex(const Md5& m) { return to_hex(Bytes(m.data(), m.size())); }

}  // namespace orv::tact
