/*
 * Checks verify_signature_with_key and decode_hex_or_base64, using libsodium directly to make keys
 * and signatures and to build special ones by scalar and point arithmetic. message_of turns a
 * result into text, so a test states the exact refusal it expects. Key problems are reported
 * before signature text problems, and a signature that decodes well but is not acceptable gives
 * the single mismatch message. The check is stricter than the library's own: the mixed-order test
 * shows a signature that libsodium takes and this code must refuse.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <sodium.h>

#include "catalog/signature.hpp"
#include "core/hex.hpp"

using namespace orv::catalog;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(const std::uint8_t* p, std::size_t n) { return orv::to_hex({p, n}); }
std::string hex(const Bytes& b) { return orv::to_hex(b); }

// Goes through the decoder under test. Text that cannot be decoded gives an empty vector and no
// error, and base64 is accepted as well as hex.
Bytes unhex(std::string_view s) {
    auto b = decode_hex_or_base64(s);
    return b ? *b : Bytes{};
}

std::string b64(const Bytes& b) {
    // The length macro counts the closing zero byte too: 64 bytes need 88 characters and give 89
    // here. The resize below cuts the string back to the text.
    std::string out(sodium_base64_ENCODED_LEN(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// An error of another kind becomes "not a Msg", so a comparison with an expected message fails
// instead of dereferencing a null pointer.
std::string message_of(const orv::Result<void>& r) {
    if (r.ok()) return "ok";
    const auto* m = r.error().get<orv::Error::Msg>();
    return m ? m->text : "not a Msg";
}

// Shared by changed documents, wrong keys, an out-of-range S and points of the wrong order: the
// caller is not told which of them it was.
const std::string kMismatch = "подпись не совпадает — данные могли быть подменены";

struct KeyPair {
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    std::string pk_hex() const { return hex(pk.data(), pk.size()); }
    // Makes a detached signature: 64 bytes, R in the first half and S in the second. The length
    // output is passed as null because the size is fixed.
    Bytes sign(std::string_view m) const {
        Bytes sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                             sk.data());
        return sig;
    }
};

// The seed is one byte repeated, so the same number gives the same key pair in each run, and
// different numbers give different seeds.
KeyPair make_keys(std::uint8_t seed_byte) {
    KeyPair k;
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed;
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed.data());
    return k;
}

class Signature : public ::testing::Test {
protected:
    // libsodium wants to be initialised before use. sodium_init returns 0 the first time, 1 if it
    // was done already and -1 on failure, so 0 and above is good.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

}  // namespace

TEST_F(Signature, Rfc8032Vectors) {
    struct Vec {
        const char* seed;
        const char* pk;
        const char* msg;
        const char* sig;
    };
    const Vec vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.pk);
        // The first vector signs an empty message. The decoder does not accept empty text, so that
        // case is handled without it.
        std::string msg = std::string(v.msg).empty() ? std::string() : as_text(unhex(v.msg));
        // The vectors themselves: key derivation and signing reproduce them.
        std::array<std::uint8_t, 32> pk;
        std::array<std::uint8_t, 64> sk;
        // Derives the key pair from the seed; the public half must equal the listed one, which
        // shows that the vector was copied correctly.
        crypto_sign_seed_keypair(pk.data(), sk.data(), unhex(v.seed).data());
        EXPECT_EQ(hex(pk.data(), pk.size()), v.pk);

        EXPECT_EQ(message_of(verify_signature_with_key(msg, v.sig, v.pk)), "ok");
        std::string upper = v.sig;
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Hex digits may be upper case, and a line end after the signature, as a text file would
        // have, is ignored.
        EXPECT_EQ(message_of(verify_signature_with_key(msg, upper + "\r\n", v.pk)), "ok");
        EXPECT_EQ(message_of(verify_signature_with_key(msg, " " + b64(unhex(v.sig)) + "\n", v.pk)), "ok");
        // The key may be given in base64 too, independently of the form of the signature.
        EXPECT_EQ(message_of(verify_signature_with_key(msg, v.sig, b64(unhex(v.pk)))), "ok");
        // One byte more is enough to fail; with the empty message the text becomes just "x".
        EXPECT_EQ(message_of(verify_signature_with_key(msg + "x", v.sig, v.pk)), kMismatch);
    }
}

TEST_F(Signature, ChangedDocumentIsRefused) {
    KeyPair k = make_keys(7);
    std::string doc = "{\n  \"games\": []\n}\n";
    std::string sig = hex(k.sign(doc));
    ASSERT_EQ(message_of(verify_signature_with_key(doc, sig, k.pk_hex())), "ok");
    std::string flipped = doc;
    // Index 4 is the first quotation mark, after the brace, the line feed and two spaces. Flipping
    // its lowest bit turns it into '#'.
    flipped[4] ^= 1;
    EXPECT_EQ(message_of(verify_signature_with_key(flipped, sig, k.pk_hex())), kMismatch);
    // The same JSON with other line ends. The signature covers bytes and not meaning, so a tool
    // that converts line ends would break it.
    std::string crlf = "{\r\n  \"games\": []\r\n}\r\n";
    EXPECT_EQ(message_of(verify_signature_with_key(crlf, sig, k.pk_hex())), kMismatch);
    KeyPair other = make_keys(8);
    EXPECT_EQ(message_of(verify_signature_with_key(doc, sig, other.pk_hex())), kMismatch);
}

TEST_F(Signature, SignatureTextForms) {
    KeyPair k = make_keys(9);
    std::string doc = "document";
    Bytes sig = k.sign(doc);
    std::string h = hex(sig), b = b64(sig);
    // 64 bytes fill 21 groups of three with one byte over, which makes 22 groups of four
    // characters, the last ending in "==".
    ASSERT_EQ(b.size(), 88u);
    std::string url_safe = b;
    // Swaps in the URL alphabet, which is not accepted.
    for (auto& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    if (url_safe == b) url_safe[0] = '-';  // make sure the alphabet really differs
    // Pairs a signature text with its result. White space is stripped around the text but not
    // allowed inside it. 127 hex digits are odd in number and no multiple of four either, so
    // neither form fits. 126 digits decode to 63 bytes and 130 to 65, which gives the length
    // message instead. Cutting base64 to 86 characters removes its padding.
    struct Case {
        std::string text;
        std::string want;
    } cases[] = {
        {h, "ok"},
        {"\t" + h + " \n", "ok"},
        {"\u00a0" + b + "\u2028", "ok"},  // Unicode white space around the text
        {b.substr(0, 86), "подпись: не hex и не base64"},
        {url_safe, "подпись: не hex и не base64"},
        {b.substr(0, 44) + "\n" + b.substr(44), "подпись: не hex и не base64"},
        {h.substr(0, 64) + " " + h.substr(64), "подпись: не hex и не base64"},
        {h.substr(0, 127), "подпись: не hex и не base64"},
        {h.substr(0, 126), "подпись имеет неверную длину"},
        {h + "00", "подпись имеет неверную длину"},
        {"", "подпись: не hex и не base64"},
        {" \n ", "подпись: не hex и не base64"},
        {b + "=", "подпись: не hex и не base64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(verify_signature_with_key(doc, c.text, k.pk_hex())), c.want) << c.text;
    }
}

TEST_F(Signature, StrictBase64AndHexDecoding) {
    EXPECT_EQ(decode_hex_or_base64("00ff10"), (Bytes{0x00, 0xff, 0x10}));
    // As base64 the same four characters would give three bytes. Trying hex first settles it, so
    // the order of the two attempts must stay.
    EXPECT_EQ(decode_hex_or_base64("AbCd"), (Bytes{0xab, 0xcd}));  // valid both ways: hex wins
    EXPECT_EQ(decode_hex_or_base64("Zm9v"), (Bytes{'f', 'o', 'o'}));
    EXPECT_EQ(decode_hex_or_base64("Zm8="), (Bytes{'f', 'o'}));
    EXPECT_EQ(decode_hex_or_base64("Zg=="), (Bytes{'f'}));
    // Spare bits by example: "Zm8=" is good, but in "Zm9=" the '9' stands for 61, binary 111101,
    // whose last two bits belong to no byte and must be zero. In "Zh==" the 'h' stands for 33,
    // binary 100001, and there the last four bits must be zero.
    for (const char* bad : {"Zm8", "Zg=", "Zg===", "Zm9=", "Zh==", "Zm8=Zm8=", "Z===", "Zg==\n\nZg==", "Zm 9v", "-_-_"}) {
        EXPECT_FALSE(decode_hex_or_base64(bad).has_value()) << bad;  // unpadded, extra "=", spare bits set
    }
}

TEST_F(Signature, KeyChecksComeFirstInTheirOrder) {
    KeyPair k = make_keys(3);
    std::string doc = "x";
    std::string sig = hex(k.sign(doc));
    EXPECT_EQ(message_of(verify_signature_with_key(doc, sig, "")), "ключ: не hex и не base64");
    EXPECT_EQ(message_of(verify_signature_with_key(doc, sig, "  ")), "ключ: не hex и не base64");
    EXPECT_EQ(message_of(verify_signature_with_key(doc, sig, "zz")), "ключ: не hex и не base64");
    // 62 digits decode to 31 bytes, so the text is fine and the length is not.
    EXPECT_EQ(message_of(verify_signature_with_key(doc, sig, k.pk_hex().substr(0, 62))),
              "публичный ключ имеет неверную длину");
    // A key problem wins over a bad signature text.
    EXPECT_EQ(message_of(verify_signature_with_key(doc, "", k.pk_hex().substr(0, 62))),
              "публичный ключ имеет неверную длину");

    // 32 bytes that name no curve point.
    std::array<std::uint8_t, 32> not_point{};
    // A 1 followed by zeros is the encoding of the neutral point, a valid partner for the addition
    // used as a probe below.
    std::array<std::uint8_t, 32> identity{1};
    std::array<std::uint8_t, 32> sum{};
    // Tries encodings with a small first byte until the library refuses to add one, which it does
    // for bytes that are not a point on the curve. Starting at 2 skips the neutral point itself.
    for (int y = 2; y < 256; ++y) {
        not_point[0] = static_cast<std::uint8_t>(y);
        if (crypto_core_ed25519_add(sum.data(), not_point.data(), identity.data()) != 0) break;
    }
    // Makes sure the loop stopped at such an encoding and did not just run out of values.
    ASSERT_NE(crypto_core_ed25519_add(sum.data(), not_point.data(), identity.data()), 0);
    std::string msg = message_of(verify_signature_with_key(doc, sig, hex(not_point.data(), 32)));
    // The rest of the message is left open; it needs the prefix but must not be the decoding
    // error, since the hex was good.
    EXPECT_EQ(msg.rfind("ключ: ", 0), 0u) << msg;
    EXPECT_NE(msg, "ключ: не hex и не base64");
}

TEST_F(Signature, NonCanonicalS) {
    KeyPair k = make_keys(11);
    std::string doc = "canonical";
    Bytes sig = k.sign(doc);
    // S + L, little-endian addition; the same point equation holds for it.
    static const std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    Bytes bad = sig;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // S is the second half of the signature, hence the offset 32. The sum of two bytes and the
        // carry exceeds a byte at times: 0xf0 + 0xed is 0x1dd, which stores 0xdd and carries 1.
        unsigned s = bad[32 + i] + L[i] + carry;
        bad[32 + i] = static_cast<std::uint8_t>(s);
        carry = s >> 8;
    }
    // S is below L, so the sum is below 2L and fits into 32 bytes. A carry left over would mean
    // that the value had wrapped and the equation no longer held.
    ASSERT_EQ(carry, 0u);
    EXPECT_EQ(message_of(verify_signature_with_key(doc, hex(bad), k.pk_hex())), kMismatch);
    Bytes high = sig;
    // Sets the top bit of S, which puts it far above L.
    high[63] |= 0x80;
    EXPECT_EQ(message_of(verify_signature_with_key(doc, hex(high), k.pk_hex())), kMismatch);
}

namespace {

// k = SHA-512(R || A || M) mod L
std::array<std::uint8_t, 32> challenge(const std::uint8_t* R, const std::uint8_t* A, std::string_view m) {
    // The order of the three updates is part of the scheme. It must match what the verifier
    // hashes, or the signatures built below would fail for the wrong reason.
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, R, 32);
    crypto_hash_sha512_update(&st, A, 32);
    crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(m.data()), m.size());
    std::array<std::uint8_t, 64> h;
    crypto_hash_sha512_final(&st, h.data());
    std::array<std::uint8_t, 32> k;
    // The reduction reads the full 64-byte hash and gives a 32-byte scalar below L.
    crypto_core_ed25519_scalar_reduce(k.data(), h.data());
    return k;
}

// A point of order 8 (from the well-known list of small-order encodings).
Bytes order8_point() { return unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"); }

}  // namespace

TEST_F(Signature, SmallOrderRAndA) {
    std::string doc = "small order";
    std::array<std::uint8_t, 32> identity{1};

    // R = identity with S = k·a: the cofactorless equation holds, yet R has small order.
    std::array<std::uint8_t, 32> a, A, S;
    // Random in each run, yet the outcome does not depend on the value, because S is computed from
    // it.
    crypto_core_ed25519_scalar_random(a.data());
    // The variant without clamping is needed: clamping would change bits of a, and A would no
    // longer match the S computed below.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(A.data(), a.data()), 0);
    auto k = challenge(identity.data(), A.data(), doc);
    // In general S = r + k·a. The neutral point stands for r = 0, so k·a remains and S·B equals R
    // + k·A.
    crypto_core_ed25519_scalar_mul(S.data(), k.data(), a.data());
    Bytes sig(identity.begin(), identity.end());
    sig.insert(sig.end(), S.begin(), S.end());
    EXPECT_EQ(message_of(verify_signature_with_key(doc, hex(sig), hex(A.data(), 32))), kMismatch);

    // A = identity, R = identity, S = 0: "valid" for every document under a lenient check.
    Bytes forged(64, 0);
    // The remaining bytes are zero, so the first half encodes the neutral point and the second
    // half is S = 0.
    forged[0] = 1;
    EXPECT_EQ(message_of(verify_signature_with_key(doc, hex(forged), hex(identity.data(), 32))), kMismatch);

    // A of order 8.
    Bytes t8 = order8_point();
    // Confirms that libsodium does not count the point as valid, which it would only for the main
    // subgroup.
    ASSERT_EQ(crypto_core_ed25519_is_valid_point(t8.data()), 0);
    EXPECT_EQ(message_of(verify_signature_with_key(doc, hex(forged), hex(t8))), kMismatch);
}

TEST_F(Signature, MixedOrderKeyIsRefused) {
    // A = a·B + T8 and a signature whose challenge is a multiple of 8, so T8 drops out of the equation.
    Bytes t8 = order8_point();
    std::array<std::uint8_t, 32> a, aB, A;
    crypto_core_ed25519_scalar_random(a.data());
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(aB.data(), a.data()), 0);
    // The sum lies on the curve but outside the main subgroup. The addition accepts such points,
    // while the validity check in the next line does not.
    ASSERT_EQ(crypto_core_ed25519_add(A.data(), aB.data(), t8.data()), 0);
    ASSERT_EQ(crypto_core_ed25519_is_valid_point(A.data()), 0);

    std::string doc;
    Bytes sig;
    // The challenge cannot be chosen, only tried: each round takes a new document and a new r.
    // About one in eight fits, so 1000 rounds practically always find one.
    for (int attempt = 0; attempt < 1000 && sig.empty(); ++attempt) {
        doc = "mixed order " + std::to_string(attempt);
        std::array<std::uint8_t, 32> r, R, ka, S;
        crypto_core_ed25519_scalar_random(r.data());
        crypto_scalarmult_ed25519_base_noclamp(R.data(), r.data());
        auto k = challenge(R.data(), A.data(), doc);
        // Scalars are little-endian, so the first byte decides divisibility by 8. With k = 8m,
        // k·T8 = m·(8·T8) is the neutral point and k·A equals k·a·B.
        if (k[0] % 8 != 0) continue;
        crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
        // S = r + k·a satisfies the equation for A although A contains T8.
        crypto_core_ed25519_scalar_add(S.data(), r.data(), ka.data());
        sig.assign(R.begin(), R.end());
        sig.insert(sig.end(), S.begin(), S.end());
    }
    // An empty signature means that the loop found no fitting challenge, and the checks below
    // would prove nothing.
    ASSERT_FALSE(sig.empty());
    // The library alone would take it; our check must not.
    ASSERT_EQ(crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(doc.data()), doc.size(),
                                          A.data()),
              0);
    EXPECT_EQ(message_of(verify_signature_with_key(doc, hex(sig), hex(A.data(), 32))), kMismatch);
}

TEST_F(Signature, BuiltInKeyIsSetAndUsed) {
    EXPECT_TRUE(content_signing_key_set());
    // The configured key must decode and have the length of an Ed25519 public key, otherwise
    // verify_signature would refuse any document.
    EXPECT_EQ(decode_hex_or_base64(content_signing_key())->size(), 32u);
    // A test key's signature never passes the built-in key.
    KeyPair k = make_keys(5);
    // verify_signature takes no key argument. Getting the mismatch text and not a key message also
    // shows that the built-in key passes the key checks.
    EXPECT_EQ(message_of(verify_signature("doc", hex(k.sign("doc")))), kMismatch);
}
