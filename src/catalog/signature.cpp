#include "catalog/signature.hpp"

#include "core/base64.hpp"
#include "core/hex.hpp"

#include <mutex>

#include <sodium.h>

#include "core/text.hpp"

#ifndef ORV_CONTENT_SIGNING_KEY
#error "ORV_CONTENT_SIGNING_KEY must be defined by the build"
#endif

namespace orv::catalog {

namespace {

constexpr const char* kMismatch = "подпись не совпадает — данные могли быть подменены";

void init_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // no usable randomness source: nothing can be trusted
    });
}

// Whether 32 bytes decode to a curve point at all (the identity point is always one).
bool decodes_to_point(const std::uint8_t* p) {
    std::uint8_t identity[crypto_core_ed25519_BYTES] = {1};
    std::uint8_t sum[crypto_core_ed25519_BYTES];
    return crypto_core_ed25519_add(sum, p, identity) == 0;
}

}  // namespace

std::string_view content_signing_key() { return ORV_CONTENT_SIGNING_KEY; }

bool content_signing_key_set() { return !text::trim_space(content_signing_key()).empty(); }

std::optional<std::vector<std::uint8_t>> decode_hex_or_base64(std::string_view text) {
    std::string_view t = text::trim_space(text);
    if (t.empty()) return std::nullopt;
    if (auto hex = from_hex(t)) return hex;
    return base64_decode(t);
}

Result<void> verify_signature(std::string_view document, std::string_view signature_text) {
    return verify_signature_with_key(document, signature_text, content_signing_key());
}

Result<void> verify_signature_with_key(std::string_view document, std::string_view signature_text,
                                       std::string_view key_text) {
    init_sodium();
    auto key = decode_hex_or_base64(key_text);
    if (!key) return Error::msg("ключ: не hex и не base64");
    if (key->size() != crypto_sign_PUBLICKEYBYTES) return Error::msg("публичный ключ имеет неверную длину");
    if (!decodes_to_point(key->data())) return Error::msg("ключ: сжатая точка не лежит на кривой Ed25519");
    auto sig = decode_hex_or_base64(signature_text);
    if (!sig) return Error::msg("подпись: не hex и не base64");
    if (sig->size() != crypto_sign_BYTES) return Error::msg("подпись имеет неверную длину");
    // libsodium refuses small-order and non-canonical keys but lets mixed-order keys through;
    // the point check closes that gap.
    if (crypto_core_ed25519_is_valid_point(key->data()) != 1) return Error::msg(kMismatch);
    // Refuses non-canonical S and small-order R, then checks the cofactorless equation byte for byte.
    if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(document.data()),
                                    document.size(), key->data()) != 0)
        return Error::msg(kMismatch);
    return ok();
}

}  // namespace orv::catalog
