/*
 * Keeps one e-mail login: obtains its ticket from the login server, stores it, and drops it once
 * the server stops taking it. The ticket is protected and base64-coded before it enters the record
 * held in memory and in the file; load_saved_login undoes both steps. `file_mutex` covers a whole
 * change of file and memory, `mutex` just the record, and code that needs both takes `file_mutex`
 * first. Ticket checks run without either lock, so an expiry is applied through sign_out_saved_if,
 * which compares the record again.
 */
#include "account/login.hpp"

#include <mutex>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "account/service.hpp"
#include "core/base64.hpp"
#include "core/checks.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::account {

namespace {

constexpr const char* kNoProtection = "не удалось зашифровать данные входа";

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// The ticket's protection takes a label of zero length.
std::span<const std::uint8_t> no_entropy() { return {}; }

}  // namespace

std::optional<auth::Saved> parse_login(std::string_view text) {
    auto doc = sjson::parse(text);
    if (!doc.ok()) return std::nullopt;
    const sjson::Value& root = doc->root();
    if (root.is_array()) {
        // The array form is positional: e-mail, server, ticket. Two or four items give none. The
        // ticket stays protected text at this stage.
        if (root.items.size() != 3) return std::nullopt;
        for (const auto& v : root.items)
            if (!v.is_string()) return std::nullopt;
        return auth::Saved{root.items[0].s, root.items[1].s, root.items[2].s};
    }
    if (!root.is_object()) return std::nullopt;
    sjson::ObjectReader r(*doc, root);
    auto email = r.str("email");
    auto server = r.str("server");
    auto ticket = r.str("ticket");
    if (!email.ok() || !server.ok() || !ticket.ok()) return std::nullopt;
    return auth::Saved{std::move(*email), std::move(*server), std::move(*ticket)};
}

std::string dump_login(const auth::Saved& s) {
    json j = {{"email", s.email}, {"server", s.server}, {"ticket", s.ticket}};
    return j.dump(2);
}

std::optional<auth::Saved> read_login_file(const fs::path& path) {
    auto text = read_file(path);
    if (!text.ok()) return std::nullopt;
    return parse_login(*text);
}

// Nothing changes until the ticket is protected and the text is built; then the file is written
// before memory. If the write fails, the earlier login stays in `saved`.
Result<void> save_login(LoginStore& store, std::string email, std::string server, const std::string& ticket) {
    if (!store.protector) return Error::msg(kNoProtection);
    auto blob = store.protector->protect(bytes_of(ticket), no_entropy());
    if (!blob.ok()) return Error::msg(kNoProtection);
    auth::Saved record{std::move(email), std::move(server), base64_encode(*blob)};
    std::string text;
    // dump() throws on text that isn't valid UTF-8, which the e-mail or server passed in may
    // contain.
    try {
        text = dump_login(record);
    } catch (const nlohmann::json::exception& e) {
        return Error::json(e.what());
    }
    std::lock_guard file(store.file_mutex);
    ORV_CHECK(write_file_atomic(store.path, text, 0600));
    std::unique_lock lock(store.mutex);
    store.saved = std::move(record);
    return ok();
}

// Decoding and unprotecting work on a copy, outside the lock. A missing protector, bad base64, a
// failed unprotect or a ticket that isn't UTF-8 all look like no login to the caller, while the
// record stays in the store.
std::optional<SavedLogin> load_saved_login(const LoginStore& store) {
    std::optional<auth::Saved> copy;
    {
        std::shared_lock lock(store.mutex);
        copy = store.saved;
    }
    if (!copy || !store.protector) return std::nullopt;
    auto blob = base64_decode(copy->ticket);
    if (!blob) return std::nullopt;
    auto plain = store.protector->unprotect(*blob, no_entropy());
    if (!plain) return std::nullopt;
    std::string ticket(plain->begin(), plain->end());
    if (!text::is_valid_utf8(ticket)) return std::nullopt;
    return SavedLogin{std::move(*copy), std::move(ticket)};
}

// Holding `file_mutex` across both steps keeps save_login from writing a new file between them.
// Memory is cleared first, so a failed removal is returned with the login already gone from the
// running process.
Result<void> sign_out_saved(LoginStore& store) {
    std::lock_guard file(store.file_mutex);
    {
        std::unique_lock lock(store.mutex);
        store.saved.reset();
    }
    return remove_file_if_present(store.path);
}

Result<void> sign_out_saved_if(LoginStore& store, const auth::Saved& checked) {
    // The file lock keeps a login saved meanwhile from writing its file between our check and removal.
    std::lock_guard file(store.file_mutex);
    {
        std::unique_lock lock(store.mutex);
        // An empty store differs from `checked` too, so a second sign-out leaves the file alone.
        // This is no error: the login that was judged is no longer there.
        if (store.saved != checked) return ok();
        store.saved.reset();
    }
    return remove_file_if_present(store.path);
}

json cmd_account(const LoginStore& store) {
    std::shared_lock lock(store.mutex);
    return store.saved ? json(store.saved->email) : json(nullptr);
}

Result<json> cmd_log_out(LoginStore& store, const LaunchOptions& where) {
    // Comes first, so that a failure to delete the login file can't keep this step from being
    // reached.
    clear_web_token(where);
    ORV_CHECK(sign_out_saved(store));
    return json(nullptr);
}

asio::awaitable<Result<json>> log_in(LoginStore& store, const catalog::CatalogSlot& catalog, net::HttpClient http,
                                     std::string game_id, std::string email, std::string password) {
    ORV_CO_TRY(catalog::Game game, catalog::find_game(catalog, game_id));
    if (!game.login) co_return Error::msg("для этой игры вход через лаунчер недоступен");
    const std::string trimmed(text::trim_space(email));
    // Checked before the password is put into a request. The password is sent as typed; only the
    // e-mail is trimmed.
    ORV_CO_CHECK(require_https(*game.login));

    json body = {{"inputs", json::array({json{{"input_id", "account_name"}, {"value", trimmed}},
                                         json{{"input_id", "password"}, {"value", password}}})},
                 {"platform_id", "Win"},
                 {"program_id", "EmF"},
                 {"version", ORV_VERSION}};
    net::Request rq;
    rq.method = "POST";
    rq.url = login_server_url(*game.login, "login/");
    rq.headers = {{"Content-Type", "application/json"}};
    try {
        rq.body = body.dump();
    } catch (const nlohmann::json::exception& e) {
        co_return Error::json(e.what());
    }
    rq.follow_redirects = false;  // a 307 would carry the password to wherever it points
    auto sending = http.send(std::move(rq));
    auto reply = co_await std::move(sending);
    if (!reply) co_return std::move(reply).error();

    // The status isn't looked at: the body of a refusal is read as well, so its `error_message`
    // can reach the player.
    ORV_CO_TRY(auto doc, reply_json(*reply));
    if (!doc.is_object()) co_return body_not_json(*reply, "not a login reply");
    // A missing or null key is none; any other value that isn't a string is an error.
    auto text_of = [&](const char* key) -> Result<std::optional<std::string>> {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null()) return std::optional<std::string>();
        if (!it->is_string()) return body_not_json(*reply, std::string("invalid type: ") + key);
        return std::optional<std::string>(it->get<std::string>());
    };
    ORV_CO_TRY(auto ticket, text_of("login_ticket"));
    ORV_CO_TRY(auto error_message, text_of("error_message"));
    if (ticket && !ticket->empty()) {
        ORV_CO_CHECK(save_login(store, trimmed, *game.login, *ticket));
        log::info(log::kRoot, "signed in");
        co_return json(trimmed);
    }
    co_return Error::msg(error_message ? *error_message : "Неверная почта или пароль");
}

asio::awaitable<Result<bool>> refresh_login_ticket(net::HttpClient http, std::string server, std::string ticket) {
    net::Request rq;
    rq.method = "POST";
    rq.url = login_server_url(std::move(server), "refreshLoginTicket/");
    // The ticket is the user name of Basic authentication, with an empty password: `abc` is sent
    // as the base64 of `abc:`, which is `YWJjOg==`.
    rq.headers = {{"Authorization", "Basic " + base64_encode(ticket + ":")}};
    rq.follow_redirects = false;  // the ticket goes to the login server only
    auto sending = http.send(std::move(rq));
    auto reply = co_await std::move(sending);
    if (!reply) co_return std::move(reply).error();
    // 401 has to be told apart first: on `false` the callers sign the saved login out, while other
    // 4xx and 5xx statuses are errors that leave it in place.
    if (reply->status == 401) co_return false;
    if (reply->status >= 400 && reply->status <= 599) co_return net::status_error(reply->status, reply->final_url);
    ORV_CO_TRY(auto doc, reply_json(*reply));
    if (!doc.is_object()) co_return body_not_json(*reply, "not a ticket check reply");
    auto it = doc.find("is_expired");
    if (it == doc.end()) co_return true;
    if (!it->is_boolean()) co_return body_not_json(*reply, "invalid type: is_expired");
    co_return !it->get<bool>();
}

asio::awaitable<void> ticket_refresh_loop(LoginStore& login, net::HttpClient http, RefreshTuning tuning) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(tuning.interval);
        // The wait comes first, so with the default of 1,200,000 ms the first check is 20 minutes
        // after the start.
        co_await timer.async_wait(asio::use_awaitable);
        auto saved = load_saved_login(login);
        if (!saved) continue;
        auto checking = refresh_login_ticket(http, saved->record.server, saved->ticket);
        auto valid = co_await std::move(checking);
        // An error proves nothing about the ticket, so the login is kept, as for a valid one, and
        // checked again next round.
        if (!valid.ok() || *valid) continue;
        log::info(log::kRoot, "login ticket expired, signing out");
        (void)sign_out_saved_if(login, saved->record);
    }
}

}  // namespace orv::account
