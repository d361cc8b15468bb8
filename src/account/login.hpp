#pragma once
// The older e-mail-and-password login to a game's login server: the ticket it gives is kept protected in
// account.json, checked in the background and before a launch, and forgotten once it has expired.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/game_ticket.hpp"
#include "account/state.hpp"
#include "catalog/load.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace orv::account {

// account.json: an object holding each key exactly once (others ignored), or the array of the three
// texts; nothing but white space after it. None for anything else.
std::optional<auth::Saved> parse_login(std::string_view text);
// Pretty JSON, two-space indentation, keys in order, no final newline.
std::string dump_login(const auth::Saved& saved);
// The file as the start-up reads it: none when missing, unreadable or malformed, silently.
std::optional<auth::Saved> read_login_file(const std::filesystem::path& path);

Result<void> save_login(LoginStore& store, std::string email, std::string server, const std::string& ticket);

struct SavedLogin {
    auth::Saved record;  // as it was when read, to sign out only that one
    std::string ticket;  // unprotected
};
std::optional<SavedLogin> load_saved_login(const LoginStore& store);
// Drops the saved login and deletes account.json (a missing file is no error).
Result<void> sign_out_saved(LoginStore& store);
// The same, only while the saved login is still `checked`: a login saved meanwhile stays with its file.
Result<void> sign_out_saved_if(LoginStore& store, const auth::Saved& checked);

// The e-mail of the saved login, or null.
nlohmann::ordered_json cmd_account(const LoginStore& store);
// Removes the client's WEB_TOKEN, then signs out.
Result<nlohmann::ordered_json> cmd_log_out(LoginStore& store, const LaunchOptions& where);

// Signs in with the e-mail and password; the trimmed e-mail.
asio::awaitable<Result<nlohmann::ordered_json>> log_in(LoginStore& store, const catalog::CatalogSlot& catalog,
                                                       net::HttpClient http, std::string game_id, std::string email,
                                                       std::string password);

// Whether the login server still takes the ticket: false for 401, or when it says it has expired.
asio::awaitable<Result<bool>> refresh_login_ticket(net::HttpClient http, std::string server, std::string ticket);

struct RefreshTuning {
    std::chrono::milliseconds interval{1'200'000};  // between two checks; the first comes after one
};

// Checks the saved login's ticket every interval for the life of the process; an expired one is signed out.
asio::awaitable<void> ticket_refresh_loop(LoginStore& login, net::HttpClient http, RefreshTuning tuning = {});

}  // namespace orv::account
