/*
 * Looks for a newer launcher and installs it, walking the configured endpoints in order and
 * keeping the latest failure to report if none succeeds. A check ends at the first endpoint that
 * answers, whether or not it has an update; an install moves on after "no update" or a failed
 * download and ends once an installer is handed over. Each download races a stall watch, and the
 * whole install races a cancel request. Failures travel as Result values, so the install asks
 * about cancellation after its network steps.
 */
#include "desktop/selfupdate.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"

using json = nlohmann::ordered_json;

namespace orv::desktop {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kNoUpdateYet = "обновление недоступно";

Error check_failed(const Error& e) { return Error::msg(fmt::format("не удалось проверить обновления: {}", user_message(e))); }

Result<SemVer> running_version(const std::string& text) {
    auto v = parse_semver(text);
    // An unreadable running version is worded as a failed check, in the install as well.
    if (!v) return check_failed(Error::msg("the running version " + text + " is not a semantic version"));
    return *v;
}

json update_info(bool available, const std::string& version, const std::string& current, const std::string& notes,
                 const std::string& date, bool required) {
    return json{{"available", available}, {"version", version}, {"currentVersion", current},
                {"notes", notes},         {"date", date},       {"required", required}};
}

// Errors are values, so a cancelled step returns instead of throwing: ask before acting on it.
asio::awaitable<bool> cancelled() {
    // Coroutines awaited from one another share a cancellation state, so this helper sees the one
    // its caller runs under.
    auto cs = co_await asio::this_coro::cancellation_state;
    co_return cs.cancelled() != asio::cancellation_type::none;
}

// Ends once a whole window passes without the counter moving.
asio::awaitable<void> stall_watch(const std::atomic<std::uint64_t>& counter, std::chrono::milliseconds window) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::uint64_t seen = counter.load();
    for (;;) {
        // With a 15 s window and a last chunk at 1 s, the wake at 15 s sees movement and the one
        // at 30 s does not. A stall is thus noticed after one to nearly two windows of silence.
        timer.expires_after(window);
        // When the download finishes first, the cancelled wait throws here, which ends this
        // coroutine.
        co_await timer.async_wait(asio::use_awaitable);
        const std::uint64_t now = counter.load();
        if (now == seen) co_return;
        seen = now;
    }
}

asio::awaitable<Result<std::string>> download_watched(Updater& updater, const FoundUpdate& update,
                                                      const SelfUpdateServices& s) {
    // The counter and both callbacks live in this frame and are used by reference. That holds
    // because the race below returns only after both sides have ended. Each download counts from
    // zero, so progress restarts with the next endpoint.
    std::atomic<std::uint64_t> counter{0};
    auto on_chunk = [&](std::size_t n, std::optional<std::uint64_t> total) {
        // The sum is the running total: chunks of 100 and 50 report 100, then 150.
        s.emit_progress(update_progress(counter += n, total, false));
    };
    auto on_finished = [&] { s.emit_progress(update_progress(0, std::nullopt, true)); };
    // Without settings the endpoint list is empty too, so an install does not reach this point
    // with the empty key.
    const std::string pubkey = s.config ? s.config->pubkey : std::string();
    // A download that fails still returns a value and so wins the race; index 1 means only that
    // the stall watch ended first.
    auto r = co_await (updater.download(update, pubkey, on_chunk, on_finished) ||
                       stall_watch(counter, s.options.stall_window));
    if (r.index() == 1) co_return Error::msg("загрузка обновления остановилась");
    auto bytes = std::move(std::get<0>(r));
    if (!bytes.ok()) co_return Error::msg(fmt::format("не удалось скачать обновление: {}", user_message(bytes.error())));
    co_return std::move(*bytes);
}

// Steps 3 to 8 of an install: the endpoints in order until one gives a verified installer.
asio::awaitable<Result<json>> install_work(SelfUpdateServices s) {
    // This is the answer when the endpoint list is empty.
    Error last = Error::msg(std::string(kNoUpdateYet));
    ORV_CO_TRY(auto current, running_version(s.current_version));
    auto updater = Updater::build(s.options.ca_file, s.options.tuning, s.options.platform);
    if (!updater.ok()) co_return check_failed(updater.error());
    for (const auto& endpoint : updater_endpoints(s.config)) {
        auto outcome = co_await check_one_endpoint(*updater, endpoint, current);
        // Asked before the outcome is read: a cancelled request can look like an ordinary failure,
        // and the loop would go on to the next endpoint.
        if (co_await cancelled()) co_return Error::cancelled();
        if (!outcome.ok()) {
            last = std::move(outcome).error();
            continue;
        }
        if (std::holds_alternative<NoUpdate>(*outcome)) {
            last = Error::msg("обновлений нет");
            continue;
        }
        // Refers into `outcome`, which lives until the end of this pass.
        const auto& update = std::get<FoundUpdate>(*outcome);
        auto bytes = co_await download_watched(*updater, update, s);
        // The last point at which a cancel is noticed here: nothing below suspends, so an
        // installer being handed over is not interrupted.
        if (co_await cancelled()) co_return Error::cancelled();
        if (!bytes.ok()) {
            log::warn(kSelfUpdateTarget, "launcher update did not download",
                      {log::field("error", bytes.error()), log::field("from", endpoint)});
            last = std::move(bytes).error();
            continue;
        }
        log::info(kSelfUpdateTarget, "installing the launcher update",
                  {log::field("version", update.version.text()), log::field("from", endpoint)});
        // Unlike a failed download, a failed install ends the walk; the remaining endpoints are
        // not tried.
        auto installed = s.install(std::move(*bytes));
        if (!installed.ok())
            co_return Error::msg(fmt::format("не удалось установить обновление: {}", user_message(installed.error())));
        co_return json(nullptr);
    }
    co_return last;
}

// Boxed: a spawned coroutine's value must have a default state.
asio::awaitable<std::optional<Result<json>>> race_cancel(SelfUpdateServices s, UpdateCancel& cancel,
                                                         std::uint64_t generation) {
    // A failed install is a returned value and wins the race like a success; index 1 means that
    // the cancel came first. The operator waits for the losing side to end, so the install
    // coroutine is not still running when this returns.
    auto r = co_await (install_work(std::move(s)) || cancel.wait_changed(generation));
    if (r.index() == 1) co_return Result<json>(Error::cancelled());
    co_return std::move(std::get<0>(r));
}

}  // namespace

std::vector<std::string> updater_endpoints(const std::optional<shell::UpdaterConfig>& config) {
    if (!config) return {};
    return parse_endpoint_urls(config->endpoints);
}

// An endpoint path /up/latest.json and a manifest path /v2/setup.exe give /up/setup.exe on the
// endpoint's server. If either address does not parse, or no usable name results, the manifest's
// address is returned unchanged.
std::string rebase_download_url(const std::string& endpoint, const std::string& manifest_url) {
    auto installer = net::Url::parse(manifest_url);
    auto base = net::Url::parse(endpoint);
    if (!installer || !base || !installer->path().starts_with("/")) return manifest_url;
    const std::string& path = installer->path();
    // The path is known to start with "/", so the search finds one. A path that ends in "/" has no
    // file name and leaves `last` empty.
    std::string last = path.substr(path.rfind('/') + 1);
    if (last.empty()) return manifest_url;
    // Only the file name is taken: a name that reads as an address of its own must not lead elsewhere.
    auto rebased = net::resolve_same_origin_url(*base, last);
    return rebased ? *rebased : manifest_url;
}

asio::awaitable<Result<EndpointOutcome>> check_one_endpoint(Updater& updater, const std::string& endpoint,
                                                            const SemVer& current) {
    auto r = co_await updater.check(endpoint, current);
    if (!r.ok()) co_return check_failed(r.error());
    // Three outcomes are kept apart: a failed Result is an error, an empty optional means nothing
    // newer, and a value is an update.
    if (!*r) co_return EndpointOutcome(NoUpdate{});
    FoundUpdate found = std::move(**r);
    found.download_url = rebase_download_url(endpoint, found.download_url);
    co_return EndpointOutcome(std::move(found));
}

asio::awaitable<Result<json>> check_launcher_update(const SelfUpdateServices& s) {
    Error last = Error::msg(std::string(kNoUpdateYet));
    const auto endpoints = updater_endpoints(s.config);
    auto current = running_version(s.current_version);
    // Stays empty when the version is unreadable, there are no endpoints or the updater cannot be
    // built. `last` then holds the reason, and these cases share the warning at the end.
    std::optional<Updater> updater;
    if (!current.ok()) {
        last = current.error();
    } else if (!endpoints.empty()) {
        auto built = Updater::build(s.options.ca_file, s.options.tuning, s.options.platform);
        if (built.ok()) updater.emplace(std::move(*built));
        else last = check_failed(built.error());
    }
    if (updater) {
        const std::string current_text = current->text();
        for (const auto& endpoint : endpoints) {
            auto outcome = co_await check_one_endpoint(*updater, endpoint, *current);
            if (!outcome.ok()) {
                last = std::move(outcome).error();
                continue;
            }
            // This answer is final: later endpoints are not asked, and failures of earlier ones
            // are not reported.
            if (std::holds_alternative<NoUpdate>(*outcome)) {
                log::debug(log::kRoot, "launcher is up to date");
                co_return update_info(false, current_text, current_text, "", "", false);
            }
            const auto& u = std::get<FoundUpdate>(*outcome);
            const auto req = u.manifest.find("required");
            // A missing field or one of another type, such as the string "true", counts as false;
            // the type test comes first because get<bool> throws on a non-boolean.
            const bool required = req != u.manifest.end() && req->is_boolean() && req->get<bool>();
            log::info(log::kRoot, "launcher update available",
                      {log::field("from", current_text), log::field("to", u.version.text())});
            co_return update_info(true, u.version.text(), current_text, u.notes.value_or(""),
                                  u.date ? u.date->text() : "", required);
        }
    }
    // Only the latest failure is left here; each one replaced the one before.
    log::warn(log::kRoot, "launcher update check failed", {log::field("error", last)});
    co_return last;
}

asio::awaitable<Result<json>> install_launcher_update(SelfUpdateServices s, UpdateCancel& cancel) {
    log::info(log::kRoot, "installing launcher update");
    // Read before the work is spawned: a wake-up is not stored, so a cancel that arrives before
    // the wait begins can be told only by the changed generation.
    const std::uint64_t generation = cancel.generation();
    // On a strand of its own: the loser's cancellation and the winner's completion never run at once,
    // so no progress event follows a cancel.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // The optional can be dereferenced unchecked because race_cancel returns a value on both of
    // its paths. `cancel` is passed by reference and must outlive this await.
    auto r = std::move(*co_await asio::co_spawn(strand, race_cancel(std::move(s), cancel, generation),
                                                asio::use_awaitable));
    if (!r.ok()) log::error(log::kRoot, "launcher update failed", {log::field("error", r.error())});
    co_return r;
}

json update_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total, bool done) {
    // An unknown total is null, which keeps it distinct from a size of 0.
    return json{{"downloaded", downloaded}, {"total", total ? json(*total) : json(nullptr)}, {"done", done}};
}

void emit_update_progress(const shell::AppHandle& app, std::uint64_t downloaded, std::optional<std::uint64_t> total,
                          bool done) {
    app.emit(std::string(kUpdateProgressEvent), update_progress(downloaded, total, done));
}

}  // namespace orv::desktop
