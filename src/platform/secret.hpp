#pragma once
// Stand-in for the per-user secret protection of Windows (DPAPI): a blob that only this user on this
// machine can open, bound to an optional label ("entropy") that must be given again to open it.
//
// XChaCha20-Poly1305 with the label as associated data; blob = version byte, nonce, ciphertext, tag.
// The key is 32 random bytes in `<root>/protection/key` (0600 in a 0700 folder), made on first protect,
// checked at every use and never replaced: a damaged or foreign key file makes every call fail, so a
// blob is never silently made unreadable by a new key.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/env.hpp"
#include "core/result.hpp"

namespace orv::platform {

// The launcher's per-user configuration folder: $XDG_CONFIG_HOME (else ~/.config) / kAppId.
std::optional<std::filesystem::path> app_config_dir(const EnvLookup& env = process_env());

class SecretProtector {
public:
    // `root` holds the key folder; the product uses app_config_dir, beside the registry stand-in.
    explicit SecretProtector(std::filesystem::path root) : root_(std::move(root)) {}
    // None when the system names no configuration folder.
    static std::optional<SecretProtector> for_user(const EnvLookup& env = process_env());

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path key_file() const;

    // Makes the key when there is none yet.
    Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain,
                                              std::span<const std::uint8_t> entropy) const;
    // None for another key, another label, or a changed or cut blob. Never makes a key.
    std::optional<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob,
                                                       std::span<const std::uint8_t> entropy) const;

private:
    std::filesystem::path root_;
};

// Bytes from the system's cryptographic random source (getrandom). The error carries its text.
Result<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace orv::platform
