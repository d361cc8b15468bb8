/*
 * Starts an installed game and tries to have its client signed in when it opens. launch_game
 * settles the executable and configuration first, then turns to two ticket sources in order: the
 * account session, and the saved e-mail login when the session handed nothing over. A failure of
 * the first doesn't stop the launch; it travels as `fallback` into the second, which may clear it,
 * and then into the reply. The process is spawned last, so whatever the client is to find must be
 * in place by then.
 */
#include "account/launch.hpp"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "account/client_config.hpp"
#include "account/login.hpp"
#include "account/services.hpp"
#include "core/checks.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::account {

namespace {

// After account_road has run, exactly one of the two is set; both stay empty when it was skipped
// for want of a profile.
struct Outcome {
    bool handed = false;
    std::optional<TicketError> fallback;
};

// The account-service road: a ticket bought with the player's session, handed to the client. Every
// failure ends in `fallback`; a refused session signs the player out of Orvellin ID.
asio::awaitable<Outcome> account_road(LaunchServices& s, const catalog::Game& game, const Settings& settings,
                                      const std::optional<std::string>& region) {
    Outcome out;
    const IdConfig config = id_config(s.env);
    std::optional<std::string> ticket;
    auto cached = co_await current_session(s.session);
    // Limits a launch to one renewal: a token that was just renewed and is still refused is
    // reported as a failure, not renewed again.
    bool renewed = false;
    std::optional<std::string> token = cached;
    if (!token) {
        auto r = co_await renew_session(s.session, config, s.http, std::nullopt, s.tuning);
        if (auto* t = std::get_if<Renewal::Token>(&r.v)) {
            token = t->access_token;
            renewed = true;
        } else if (std::holds_alternative<Renewal::NoSession>(r.v)) {
            out.fallback = TicketError::SignInAgain;
        } else {
            out.fallback = TicketError::Unavailable;
        }
    }
    if (token) {
        auto got = co_await request_game_ticket(s.http, config.issuer, *token, s.tuning);
        auto* failure = std::get_if<TicketFailure>(&got);
        // A cached token gets a second try: it is refused, renewal gives a new one, and the ticket
        // is asked for once more. `failure` points into `got`, so it is read again after the
        // assignment.
        if (failure && failure->kind == TicketFailure::Kind::Unauthorized && !renewed) {
            auto r = co_await renew_session(s.session, config, s.http, token, s.tuning);
            if (auto* t = std::get_if<Renewal::Token>(&r.v)) {
                got = co_await request_game_ticket(s.http, config.issuer, t->access_token, s.tuning);
                failure = std::get_if<TicketFailure>(&got);
            } else {
                out.fallback = std::holds_alternative<Renewal::NoSession>(r.v) ? TicketError::SignInAgain
                                                                               : TicketError::Unavailable;
                // `got` still holds the first refusal; without this reset the step below would
                // overwrite the reason just taken from the renewal.
                failure = nullptr;
            }
        }
        if (failure) out.fallback = ticket_error_of(*failure);
        else if (auto* t = std::get_if<std::string>(&got)) ticket = std::move(*t);
    }
    if (!ticket) {
        // SignInAgain alone gives up the session; `Unavailable` keeps it for a later launch. When
        // taking it fails or yields no token, nothing is revoked and the launch goes on.
        if (out.fallback == TicketError::SignInAgain) {
            auto taken = co_await take_session(s.session, config);
            if (taken.ok() && *taken) co_await revoke_token(s.http, config, **taken, s.tuning);
        }
        if (out.fallback)
            log::info(log::kRoot, "launching without a Orvellin ID ticket",
                      {log::display("why", std::string(ticket_error_name(*out.fallback)))});
        co_return out;
    }
    auto handed = co_await hand_off_ticket(s.http, *game.login, *ticket, settings.language, region, s.launch_options);
    if (handed.ok()) {
        out.handed = true;
    } else {
        log::warn(log::kRoot, "could not hand the Orvellin ID ticket to the client",
                  {log::field("error", handed.error())});
        out.fallback = TicketError::Unavailable;
    }
    co_return out;
}

}  // namespace

// For example `-a "b c"d ""` gives `-a` and `b cd`: text touching a closing quote joins the same
// argument, and the empty pair adds nothing. An unclosed quote runs to the end of the text.
std::vector<std::string> split_launch_args(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size();) {
        auto d = text::decode_utf8(text, i);
        std::string_view piece = text.substr(i, d.len);
        i += d.len;
        if (d.cp == U'"') {
            quoted = !quoted;
        } else if (!quoted && d.cp && text::is_unicode_space(*d.cp)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.append(piece);
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

namespace {

// The e-mail login's ticket, when it was saved for this very server: checked, then handed over.
// Whether it was handed; a failed check, sign-out or hand-off ends the launch.
asio::awaitable<Result<bool>> older_login_road(LaunchServices& s, const catalog::Game& game, const Settings& settings,
                                               const std::optional<std::string>& region,
                                               std::optional<TicketError>& fallback) {
    auto saved = load_saved_login(s.login);
    if (!saved || saved->record.server != *game.login) co_return false;
    auto checking = refresh_login_ticket(s.http, *game.login, saved->ticket);
    ORV_CO_TRY(bool valid, co_await std::move(checking));
    if (!valid) {
        ORV_CO_CHECK(sign_out_saved_if(s.login, saved->record));
        // With no earlier reason to report, the expired ticket itself ends the launch. When the
        // account road left one, the client starts without a ticket and that reason goes into the
        // reply.
        if (!fallback) co_return Error::msg("Сессия истекла. Войдите снова.");
        co_return false;
    }
    auto handing = hand_off_ticket(s.http, *game.login, saved->ticket, settings.language, region, s.launch_options);
    ORV_CO_CHECK(co_await std::move(handing));
    // The hand-off makes an `Unavailable` from the account road moot. SignInAgain stays, because
    // that session was given up and the reply has to say so even though the client got a ticket.
    if (fallback != TicketError::SignInAgain) fallback.reset();
    co_return true;
}

}  // namespace

asio::awaitable<Result<json>> launch_game(LaunchServices s, std::string game_id) {
    ORV_CO_TRY(catalog::Game game, catalog::find_game(s.catalog, game_id));
    auto folder = install_path_of(s.settings, game.id);
    if (!folder) co_return Error::msg("папка установки не выбрана");
    // One copy taken before the first wait, so language and arguments stay the same if the
    // settings change while tickets are fetched.
    const Settings settings = settings_snapshot(s.settings);
    ORV_CO_TRY(fs::path exe, locate_game_executable(game, *folder));
    log::info(log::kRoot, "launching game", {log::field("game", game.id), log::field("exe", exe)});
    if (!path_is_within(*folder, exe)) co_return Error::msg("исполняемый файл находится вне папки установки");
    write_client_config(game, *folder, exe, settings.language);

    std::string args = settings.extra_launch_args;
    std::optional<TicketError> fallback;
    if (game.login) {
        std::optional<std::string> region;
        if (game.tact) region = text::unicode_upper(game.tact->region);
        Outcome road;
        if (co_await has_profile(s.session)) road = co_await account_road(s, game, settings, region);
        fallback = road.fallback;
        if (!road.handed) {
            auto older = co_await older_login_road(s, game, settings, region, fallback);
            if (!older) co_return std::move(older).error();
            road.handed = *older;
        }
        // Removes a token left by an earlier launch, so the client doesn't start with it when this
        // launch has none to give.
        if (!road.handed) clear_web_token(s.launch_options);
        // Put in front, where an unclosed quote in the extra arguments can't swallow it. With no
        // extra arguments, split_launch_args drops the trailing space.
        if (road.handed) args = "-launcherlogin " + args;
    }

    // The program is the checked file itself, by its absolute path: no search, no shell.
    if (exe.parent_path().empty()) co_return Error::msg("некорректный путь до клиента");
    std::error_code ec;
    fs::path program = fs::absolute(exe, ec);
    if (ec) program = exe;
    const fs::path working = program.parent_path();
    auto pid = s.spawn(program, split_launch_args(args), working);
    if (!pid) {
        const auto* io = pid.error().get<Error::Io>();
        co_return Error::msg(fmt::format("не удалось запустить игру: {}", io ? io->description : error_text(pid.error())));
    }
    json reply = json::object();
    reply["pid"] = *pid;
    reply["fallback"] = fallback ? json(std::string(ticket_error_json(*fallback))) : json(nullptr);
    co_return reply;
}

}  // namespace orv::account
