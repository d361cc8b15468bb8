#pragma once
// The client's configuration files: realmlist.wtf (the realm list host) and WTF/Config.wtf (the realm
// host and the locale), rewritten before every launch and after every successful install job.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog.hpp"
#include "core/result.hpp"

namespace orv::account {

// The trimmed host: 1 to 253 bytes of ASCII letters, digits, "-", ".", ":" and "_"; none otherwise.
std::optional<std::string> validate_realm_host(std::string_view text);
// The trimmed client locale: exactly four ASCII letters, case kept; none otherwise.
std::optional<std::string> validate_locale(std::string_view text);

// Config.wtf in `client_folder`/WTF: the player's lines are kept (line ends become LF), the managed SET
// lines of this call replace theirs at the end. A file that cannot be read or is not UTF-8 is left as it
// is (Io). The new file replaces the old one in one step.
Result<void> update_config_wtf(const std::filesystem::path& client_folder, std::string_view host,
                               const std::optional<std::string>& locale);

// Never fails towards its caller: a write failure of Config.wtf is logged as WARN, anything else ends
// silently. Nothing is written for a client outside the install folder.
void write_client_config(const catalog::Game& game, const std::filesystem::path& install_folder,
                         const std::filesystem::path& client_exe, std::string_view language);

}  // namespace orv::account
