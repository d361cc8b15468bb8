#pragma once
// Minisign signatures of downloaded installers. Key and signature come as standard base64 of the
// text of their files. Every refusal is a failure with a description; nothing passes on doubt.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace orv::desktop {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// The public key file: an untrusted comment line, then base64 of "Ed", the key id and the key.
// Blank, undecodable, wrong-length and invalid-point keys are refused.
Result<MinisignKey> read_minisign_key(std::string_view base64_text);

// Checks `data` against a signature file: the untrusted comment, base64 of the algorithm ("Ed" signs
// the bytes, "ED" their BLAKE2b-512), key id and signature, the trusted comment, and base64 of the
// global signature over the signature and the trusted comment. The key ids must match.
Result<void> verify_minisign(std::string_view data, std::string_view signature_base64, const MinisignKey& key);

}  // namespace orv::desktop
