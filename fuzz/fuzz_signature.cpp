// Signature text and signed document, split at the first NUL byte. The decoder must agree with
// libsodium's strict base64 and a plain hex reading; no signature may ever pass under the built-in key
// or the fixed keys below, whose secret halves no input can know.
#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "catalog/signature.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

using namespace orv;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> plain_hex(std::string_view t) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (t.size() % 2) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < t.size(); i += 2) {
        int hi = digit(t[i]), lo = digit(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// libsodium takes some bytes above 0x7f for base64 digits; the alphabet is ASCII, so those never decode.
std::optional<Bytes> sodium_base64(std::string_view t) {
    for (char c : t)
        if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
    Bytes out(t.size());
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), t.data(), t.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != t.data() + t.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

const std::vector<std::string>& fixed_keys() {
    static const std::vector<std::string> keys = [] {
        if (sodium_init() < 0) orv::fuzz::finding("libsodium does not start");
        std::vector<std::string> k;
        unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        std::memset(seed, 0x5c, sizeof seed);
        crypto_sign_seed_keypair(pk, sk, seed);
        sodium_memzero(sk, sizeof sk);
        char hex[2 * sizeof pk + 1];
        sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
        k.push_back(hex);
        char b64[sodium_base64_ENCODED_LEN(sizeof pk, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(b64, sizeof b64, pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
        k.push_back(b64);
        // The identity and a point of order 8: trivially forgeable were they not refused.
        k.push_back("0100000000000000000000000000000000000000000000000000000000000000");
        k.push_back("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
        return k;
    }();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text_of(data, size);
    const std::size_t nul = input.find('\0');
    const std::string_view sig = input.substr(0, nul);
    const std::string_view doc = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    const std::string_view t = text::trim_space(sig);
    const auto got = catalog::decode_hex_or_base64(sig);
    std::optional<Bytes> want;
    if (!t.empty()) {
        want = plain_hex(t);
        if (!want) want = sodium_base64(t);
    }
    auto shown = [](const std::optional<Bytes>& b) { return b ? std::to_string(b->size()) + " bytes" : "none"; };
    fuzz::expect(got == want, "decode_hex_or_base64 gives " + shown(got) + " instead of " + shown(want) + " for \"" +
                                  std::string(sig) + "\"");

    fuzz::expect(!catalog::verify_signature(doc, sig).ok(), "a signature passed under the built-in key");
    for (const auto& key : fixed_keys())
        fuzz::expect(!catalog::verify_signature_with_key(doc, sig, key).ok(), "a signature passed under " + key);
    return 0;
}
