#pragma once
// The game client's login ticket: bought from the account service with the player's access token, and
// handed to the client through its launch-options key (protected for this user) with the connection
// settings the game's login server names.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "account/tuning.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "platform/registry.hpp"
#include "platform/secret.hpp"

namespace orv::account {

// The client's launch-options key in the per-user registry.
inline constexpr std::string_view kLaunchOptionsKey = R"(Software\Halvane Entertainment\Halnet\Launch Options\EmF)";

// The label of the WEB_TOKEN blob, shared with the game client build (a build setting, 16 bytes).
std::span<const std::uint8_t> web_token_entropy();

// "TC-" and then ASCII letters, digits and "-", 4 to 200 bytes in all.
bool is_valid_ticket(std::string_view text);

// Why the account service gave no ticket.
struct TicketFailure {
    enum class Kind { Unauthorized, Forbidden, NoGameAccount, Message };
    Kind kind;
    std::string text;  // for Message
};

// What the UI is told when the launch goes on without the account's ticket.
enum class TicketError { SignInAgain, NoGameAccount, Unavailable };
TicketError ticket_error_of(const TicketFailure& f);
// "sign_in_again", "no_game_account", "unavailable".
std::string_view ticket_error_json(TicketError e);
// "SignInAgain", "NoGameAccount", "Unavailable" (log fields).
std::string_view ticket_error_name(TicketError e);

// A login ticket, or why there is none. Never an Error: the launch can always go on without one.
asio::awaitable<std::variant<std::string, TicketFailure>> request_game_ticket(net::HttpClient http,
                                                                               std::string issuer,
                                                                               std::string access_token,
                                                                               Tuning tuning = {});

// Where the launch options are kept: the registry stand-in and the per-user protection. Either may be
// missing when the system names no configuration folder.
struct LaunchOptions {
    std::optional<platform::UserRegistry> registry;
    std::optional<platform::SecretProtector> protector;
};

// The key, created with its parents when missing; Io when it cannot be.
Result<platform::UserRegistry> open_launch_options_key(const LaunchOptions& where);

// Asks the login server at `server` for the connection string and the game account, then writes
// WEB_TOKEN, CONNECTION_STRING, LOCALE, LOCALE_AUDIO, REGION (when given) and GAME_ACCOUNT (when there is
// one), one value at a time; the first failed write ends it with Io and the earlier values stay.
asio::awaitable<Result<void>> hand_off_ticket(net::HttpClient http, std::string server, std::string ticket,
                                              std::string language, std::optional<std::string> region,
                                              LaunchOptions where);

std::string without_trailing_slashes(std::string s);
// The login server's address with its trailing "/" removed, then "/hnetserver/" and `leaf`.
std::string login_server_url(std::string server, std::string_view leaf);

// Removes WEB_TOKEN from the key; every failure is ignored.
void clear_web_token(const LaunchOptions& where);

}  // namespace orv::account
