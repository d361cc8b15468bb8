#pragma once
// SHA-256 of test data, as manifests and stamps write it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/hex.hpp"

namespace orv::test {

// 64 lower-case hex digits.
inline std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return orv::to_hex(std::span<const std::uint8_t>(md, len));
}

}  // namespace orv::test
