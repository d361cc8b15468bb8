/*
 * Gets a login ticket from the account service and passes it to the game client through registry
 * values. request_game_ticket trades the access token for a ticket or a TicketFailure, which
 * ticket_error_of reduces to what the UI needs. hand_off_ticket then asks the login server for the
 * host and the game account, encrypts the ticket and writes the values; clear_web_token takes the
 * ticket out again. The network and encryption steps come before the first registry write, so a
 * failure in them leaves the key untouched.
 */
#include "account/game_ticket.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/client_config.hpp"
#include "account/service.hpp"
#include "core/base64.hpp"
#include "core/checks.hpp"
#include "core/hex.hpp"
#include "core/log.hpp"

#ifndef ORV_WEB_TOKEN_ENTROPY
#error "ORV_WEB_TOKEN_ENTROPY must be defined by the build"
#endif

using json = nlohmann::json;

namespace orv::account {

namespace {

// Unparsable JSON, a root that is not an object and a missing or non-string member all end as
// none, so no JSON exception leaves this function.
std::optional<std::string> login_ticket_of(const std::string& body) {
    try {
        json doc = json::parse(body);
        if (!doc.is_object()) return std::nullopt;
        auto it = doc.find("login_ticket");
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The first game account's display name; none for an empty list or a reply that is not the record.
std::optional<std::string> first_game_account(const std::string& body) {
    try {
        json doc = json::parse(body);
        if (!doc.is_object()) return std::nullopt;
        auto list = doc.find("game_accounts");
        if (list == doc.end()) return std::nullopt;
        if (!list->is_array()) return std::nullopt;
        // Every entry is checked although only the first is used: one malformed entry voids the
        // whole list. This also ensures that the read of entry 0 below finds a string.
        for (const auto& a : *list) {
            if (!a.is_object()) return std::nullopt;
            auto name = a.find("display_name");
            if (name == a.end() || !name->is_string()) return std::nullopt;
        }
        if (list->empty()) return std::nullopt;
        return (*list)[0]["display_name"].get<std::string>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// An Io error passes through with its details; another kind keeps only its text and becomes Io,
// the kind open_launch_options_key promises.
Error as_io(const Error& e) {
    if (e.is<Error::Io>()) return e;
    return Error::io(error_text(e));
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::span<const std::uint8_t> web_token_entropy() {
    // Decoded once, on the first call, and kept for the life of the program, so the returned span
    // stays valid. A setting that is not 32 hexadecimal digits panics here, at first use; the
    // #error above only catches a missing one.
    static const std::vector<std::uint8_t> value = [] {
        auto v = from_hex(ORV_WEB_TOKEN_ENTROPY);
        if (!v || v->size() != 16) ORV_PANIC("the WEB_TOKEN entropy is not 16 bytes of hexadecimal");
        return *v;
    }();
    return value;
}

bool is_valid_ticket(std::string_view t) {
    // The lower bound leaves at least one character after the prefix: "TC-" has three bytes and
    // fails, "TC-a" passes.
    if (t.size() < 4 || t.size() > 200 || t.substr(0, 3) != "TC-") return false;
    for (char c : t.substr(3)) {
        bool good = c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!good) return false;
    }
    return true;
}

TicketError ticket_error_of(const TicketFailure& f) {
    switch (f.kind) {
        case TicketFailure::Kind::Unauthorized:
        case TicketFailure::Kind::Forbidden: return TicketError::SignInAgain;
        case TicketFailure::Kind::NoGameAccount: return TicketError::NoGameAccount;
        // Leaves the switch and becomes Unavailable; the message text does not reach the UI
        // through this value.
        case TicketFailure::Kind::Message: break;
    }
    return TicketError::Unavailable;
}

namespace {

struct TicketErrorNames {
    std::string_view json, log;
};
// In the order of the enum.
constexpr TicketErrorNames kTicketErrorNames[] = {
    {"sign_in_again", "SignInAgain"}, {"no_game_account", "NoGameAccount"}, {"unavailable", "Unavailable"}};

}  // namespace

// The enum value is the row number: NoGameAccount is 1 and gives "no_game_account". A new
// enumerator needs its row at the same position in the table.
std::string_view ticket_error_json(TicketError e) { return kTicketErrorNames[static_cast<int>(e)].json; }
std::string_view ticket_error_name(TicketError e) { return kTicketErrorNames[static_cast<int>(e)].log; }

// The arguments are taken by value because the coroutine outlives the call expression and still
// uses them after it is resumed.
asio::awaitable<std::variant<std::string, TicketFailure>> request_game_ticket(net::HttpClient http,
                                                                               std::string issuer,
                                                                               std::string access_token,
                                                                               Tuning tuning) {
    using Kind = TicketFailure::Kind;
    auto message = [](std::string text) { return TicketFailure{Kind::Message, std::move(text)}; };
    const std::string url = without_trailing_slashes(std::move(issuer)) + "/oauth/game/ticket";
    // Checked before the request is built, so the access token is not sent to an address the
    // policy refuses.
    if (auto policy = require_https(url); !policy.ok()) co_return message(user_message(policy.error()));
    net::Request rq;
    rq.method = "POST";
    rq.url = url;
    rq.headers = {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}};
    rq.timeout = tuning.request_limit;
    rq.follow_redirects = false;  // the bearer token goes to this address only
    auto sent = http.send(std::move(rq));
    auto reply = co_await std::move(sent);
    if (!reply) co_return message(error_text(reply.error()));
    const long status = reply->status;
    log::info(log::kOrvellinIdGame, "Orvellin ID: game ticket requested", {log::field("status", status)});
    if (status == 200) {
        auto ticket = login_ticket_of(reply->body);
        // A 200 alone is not enough: a missing or malformed ticket is reported as a bad reply, so
        // what is returned always has the ticket form.
        if (!ticket || !is_valid_ticket(*ticket)) co_return message(kBadProviderReply);
        co_return std::move(*ticket);
    }
    if (status == 401) co_return TicketFailure{Kind::Unauthorized, {}};
    if (status == 403) co_return TicketFailure{Kind::Forbidden, {}};
    const std::string code = oauth_error_code(*reply).value_or("");
    // A 404 has two meanings, told apart by the error code: the player has no game account, or the
    // service does not know this request.
    if (status == 404) {
        log::info(log::kOrvellinIdGame, "Orvellin ID: no game ticket", {log::field("error", code)});
        if (code == "no_game_account") co_return TicketFailure{Kind::NoGameAccount, {}};
        co_return message("сайт входа не знает запрос билета");
    }
    log::warn(log::kOrvellinIdGame, "Orvellin ID: game ticket refused",
              {log::field("status", status), log::field("error", code)});
    // The remaining statuses end here, such as 500, and also 302 because redirects are not
    // followed.
    co_return message(fmt::format("сайт входа ответил {}", status));
}

Result<platform::UserRegistry> open_launch_options_key(const LaunchOptions& where) {
    if (!where.registry) return Error::io("нет папки настроек пользователя", IoKind::NotFound);
    platform::UserRegistry key = *where.registry;
    // This call names no value; it creates the key, so that later writes and removals find it.
    if (auto made = key.set(kLaunchOptionsKey, {}); !made.ok()) return as_io(made.error());
    return key;
}

asio::awaitable<Result<void>> hand_off_ticket(net::HttpClient http, std::string server, std::string ticket,
                                              std::string language, std::optional<std::string> region,
                                              LaunchOptions where) {
    // The address is the catalog's `login`: a catalog from the network passed the address policy when it
    // was loaded, the built-in one holds the program's own addresses.
    const std::string base = login_server_url(std::move(server), "");
    net::Request portal_rq;
    portal_rq.url = base + "portal/";
    auto sent = http.send(std::move(portal_rq));
    auto portal = co_await std::move(sent);
    if (!portal) co_return std::move(portal).error();
    // An error page must not be read as the host, so statuses 400 to 599 end the hand-off before
    // the body is used.
    if (portal->status >= 400 && portal->status <= 599) co_return net::status_error(portal->status, portal->final_url);
    // The whole body is the host. Trimming lets it end in a line break; anything else outside the
    // host characters stops the hand-off.
    auto host = validate_realm_host(portal->body);
    if (!host) co_return Error::msg("сервер вернул некорректный адрес");

    net::Request accounts_rq;
    accounts_rq.url = base + "gameAccounts/";
    // Basic authentication with the ticket as user name and an empty password, hence the final
    // colon: "TC-a" is encoded as "TC-a:".
    accounts_rq.headers = {{"Authorization", "Basic " + base64_encode(ticket + ":")}};
    accounts_rq.follow_redirects = false;  // the ticket goes to the login server only
    auto asked = http.send(std::move(accounts_rq));
    auto accounts = co_await std::move(asked);
    // The game account is optional: a failed request or an unusable reply only leaves GAME_ACCOUNT
    // out of the list.
    std::optional<std::string> game_account = accounts ? first_game_account(accounts->body) : std::nullopt;

    if (!where.protector) co_return Error::msg("не удалось зашифровать данные входа");
    auto blob = where.protector->protect(bytes_of(ticket), web_token_entropy());
    if (!blob) co_return Error::msg("не удалось зашифровать данные входа");

    // Written in this order, so WEB_TOKEN is already in the key if a later write fails.
    std::vector<std::pair<std::string, platform::RegistryValue>> values = {
        {"WEB_TOKEN", std::move(*blob)},
        {"CONNECTION_STRING", *host},
        {"LOCALE", language},
        {"LOCALE_AUDIO", language},
    };
    if (region) values.emplace_back("REGION", *region);
    if (game_account) values.emplace_back("GAME_ACCOUNT", *game_account);

    ORV_CO_TRY(auto key, open_launch_options_key(where));
    for (auto& [name, value] : values)
        if (auto w = key.set(kLaunchOptionsKey, name, std::move(value)); !w.ok()) co_return as_io(w.error());
    co_return ok();
}

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// An empty `leaf` gives a base that ends in "/", to which hand_off_ticket appends its own paths.
std::string login_server_url(std::string server, std::string_view leaf) {
    return without_trailing_slashes(std::move(server)) + "/hnetserver/" + std::string(leaf);
}

void clear_web_token(const LaunchOptions& where) {
    // Opening creates a missing key, so clearing can leave an empty key behind; without a registry
    // it does nothing.
    auto key = open_launch_options_key(where);
    if (key.ok()) (void)key->remove(kLaunchOptionsKey, "WEB_TOKEN");
}

}  // namespace orv::account
