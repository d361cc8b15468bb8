/*
 * Decodes minisign key and signature texts and checks a download against them with libsodium. Both
 * inputs take the same route: outer base64, a split into lines, then base64 of the payload line,
 * whose size is checked before its bytes are indexed. The key that read_minisign_key returns feeds
 * verify_minisign, which compares key ids, then checks the signature over the data, then the one
 * over the trusted comment. A step that fails returns at once, so success means that both
 * signatures held.
 */
#include "desktop/minisign.hpp"

#include <optional>
#include <vector>

#include <sodium.h>

#include "core/base64.hpp"
#include "core/hex.hpp"

namespace orv::desktop {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

Error refused(std::string what) { return Error::msg(std::move(what)); }

// Lines of a minisign file: "\n"-separated, an optional "\r" before it, one final line break allowed.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into the caller's buffer, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        // A final break leaves `text` empty and ends the loop: "a\nb\n" gives two lines. A second
        // final break would add an empty third line and fail the callers' exact line counts.
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::optional<std::string> decode_text(std::string_view b64) {
    auto bytes = base64_decode(b64);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool sodium_ready() {
    // The static runs the start-up once, even with several threads, and keeps the outcome.
    // sodium_init gives 1 when the library is already running, hence >= 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    // Shown as minisign shows it: the id read as a little-endian number.
    std::array<std::uint8_t, 8> be{};
    // Bytes 01 02 03 04 05 06 07 08 come out as 0807060504030201.
    for (std::size_t i = 0; i < 8; ++i) be[i] = id[7 - i];
    std::string out = to_hex(be);
    for (char& c : out)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

Result<MinisignKey> read_minisign_key(std::string_view base64_text) {
    if (!sodium_ready()) return refused("the signature library could not start");
    auto text = decode_text(base64_text);
    if (base64_text.empty() || !text) return refused("the updater public key is not valid base64");
    auto lines = split_lines(*text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return refused("the updater public key is not a minisign public key");
    auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size is tested first, so the two
    // index reads stay in range.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return refused("the updater public key is not a minisign Ed25519 key");
    MinisignKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.public_key.begin());
    // Besides points off the curve, this turns down small-order and non-canonical ones.
    if (crypto_core_ed25519_is_valid_point(key.public_key.data()) != 1)
        return refused("the updater public key is not a valid Ed25519 point");
    return key;
}

Result<void> verify_minisign(std::string_view data, std::string_view signature_base64, const MinisignKey& key) {
    if (!sodium_ready()) return refused("the signature library could not start");
    auto text = decode_text(signature_base64);
    if (signature_base64.empty() || !text) return refused("the signature is not valid base64");
    auto lines = split_lines(*text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return refused("the signature is not a minisign signature");
    auto sig = base64_decode(lines[1]);
    // 74 bytes are 2 of algorithm, 8 of key id and a 64-byte signature.
    if (!sig || sig->size() != 74) return refused("the signature is not a minisign signature");
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return refused("the signature's trusted comment is not signed");
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return refused("unsupported signature algorithm");
    // The id is only a label that no signature covers. A match proves nothing yet; a mismatch
    // gives a clearer message than a failed verification would.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
        std::array<std::uint8_t, 8> id{};
        std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
        return refused("the signature was made with another key (key id " + key_id_text(id) + ", expected " +
                       key_id_text(key.key_id) + ")");
    }
    const unsigned char* signature = sig->data() + 10;

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long len = data.size();
    // Declared outside the branch because `bytes` may point into it until the verification below.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (prehashed) {
        // Unkeyed and at the full 64 bytes: another digest length would give a different hash, and
        // "ED" signatures would not verify.
        crypto_generichash(digest, sizeof digest, bytes, len, nullptr, 0);
        bytes = digest;
        len = sizeof digest;
    }
    if (crypto_sign_verify_detached(signature, bytes, len, key.public_key.data()) != 0)
        return refused("signature verification failed: the installer does not match its signature");

    // The trusted comment is signed together with the signature, so it cannot be swapped.
    std::string_view comment = lines[2].substr(kTrusted.size());
    // The signed message is the 64 raw signature bytes followed by the comment without its prefix
    // or line break; a 10-byte comment makes 74 bytes.
    std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()) != 0)
        return refused("the signature's trusted comment does not match its global signature");
    return ok();
}

}  // namespace orv::desktop
