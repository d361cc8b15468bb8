#include "install/job.hpp"

#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "account/client_config.hpp"
#include "account/services.hpp"
#include "core/log.hpp"
#include "install/keep_awake.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::install {

std::optional<JobMode> parse_job_mode(std::string_view text) {
    if (text == "install") return JobMode::Install;
    if (text == "update") return JobMode::Update;
    if (text == "repair") return JobMode::Repair;
    return std::nullopt;
}

std::string_view job_mode_name(JobMode m) {
    switch (m) {
        case JobMode::Install: return "Install";
        case JobMode::Update: return "Update";
        case JobMode::Repair: return "Repair";
    }
    return "Install";
}

void emit_progress(const EmitFn& emit, const ProgressSnapshot& snap, std::string_view game_id) {
    if (!emit) return;
    try {
        emit("download://progress", progress_event(game_id, snap));
    } catch (...) {
        // a lost event only costs the UI one update
    }
}

namespace {

Result<void> create_folder(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return Error::io(ec, "create " + p.string());
    return ok();
}

// The ticker's timer lives on a strand, so run_job can stop it from another thread.
struct Ticker {
    explicit Ticker(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    Notify ended;
    // A flush runs beside the ticks, so progress events go on while it waits for the disk.
    std::atomic<bool> flushing{false};
    Notify flushed;
};

// Off the calling thread when a pool is given: the sync before the save can take seconds.
asio::awaitable<void> flush_progress(const JobServices& s, const std::string& game_id,
                                     download::PendingStamps& pending, const std::filesystem::path& root) {
    auto flush = [&] { flush_install_progress(s.states, game_id, pending, root); };
    if (s.blocking) co_await run_blocking(*s.blocking, flush);
    else flush();
}

// The ticker's flush; `flushing` was set by the ticker that started it.
asio::awaitable<void> background_flush(std::shared_ptr<Ticker> t, JobServices s, std::string game_id,
                                       std::filesystem::path root, std::shared_ptr<download::PendingStamps> pending) {
    try {
        co_await flush_progress(s, game_id, *pending, root);
    } catch (...) {
        // the next flush tries again
    }
    t->flushing = false;
    t->flushed.notify_all();
}

asio::awaitable<void> progress_ticker(std::shared_ptr<Ticker> t, JobServices s, std::string game_id,
                                      std::filesystem::path root, std::shared_ptr<JobControl> job,
                                      std::shared_ptr<download::PendingStamps> pending) {
    std::uint32_t ticks = 0;
    while (!t->stop) {
        t->timer.expires_after(s.tick);
        std::error_code ec;
        co_await t->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (t->stop) break;
        emit_progress(s.emit, update_speed(*job->progress), game_id);
        ++ticks;
        if (ticks % 25 == 0 && pending->has_files() && !t->flushing.exchange(true)) {
            asio::co_spawn(t->strand, background_flush(t, s, game_id, root, pending), asio::detached);
        }
        if (job->cancelled) break;
    }
    co_return;
}

// Runs the body; an exception escaping it is a failed outcome like any other.
asio::awaitable<Result<void>> guarded_body(const JobServices& s, const JobContext& ctx) {
    try {
        if (!s.body) co_return Error::msg("функция пока недоступна");
        co_return co_await s.body(ctx);
    } catch (const std::exception& e) {
        co_return Error::msg(std::string("внутренняя ошибка: ") + e.what());
    } catch (...) {
        co_return Error::msg("внутренняя ошибка");
    }
}

Result<void> mark_installed(InstallStateStore& states, const JobContext& ctx) {
    auto st = load_install_state(states, ctx.game_id);
    st.install_path = ctx.root;
    st.version = ctx.game.version;
    st.installed = true;
    return save_install_state(states, ctx.game_id, st);
}

}  // namespace

asio::awaitable<void> run_job(JobServices s, JobContext ctx) {
    Result<void> outcome = Error::msg("внутренняя ошибка");
    std::shared_ptr<Ticker> ticker;
    std::optional<KeepAwakeGuard> awake;
    try {
        if (ctx.settings.keep_awake && s.keep_awake) awake = start_keep_awake(*s.keep_awake, ctx.game_id);
        ctx.pending = std::make_shared<download::PendingStamps>();
        auto t = std::make_shared<Ticker>(s.executor);
        asio::co_spawn(t->strand, progress_ticker(t, s, ctx.game_id, ctx.root, ctx.job, ctx.pending),
                       [t](std::exception_ptr) {
                           t->done = true;
                           t->ended.notify_all();
                       });
        ticker = t;
        outcome = co_await guarded_body(s, ctx);
    } catch (const std::exception& e) {
        outcome = Error::msg(std::string("внутренняя ошибка: ") + e.what());
    }
    if (ticker) {
        // Stop the ticker and wait: a tick already running, its flush included, ends first.
        ticker->stop = true;
        asio::post(ticker->strand, [ticker] { ticker->timer.cancel(); });
        for (;;) {
            auto seen = ticker->ended.generation();
            if (ticker->done) break;
            co_await ticker->ended.wait_changed(seen);
        }
        for (;;) {
            auto seen = ticker->flushed.generation();
            if (!ticker->flushing) break;
            co_await ticker->flushed.wait_changed(seen);
        }
    }
    try {
        if (ctx.pending) co_await flush_progress(s, ctx.game_id, *ctx.pending, ctx.root);
        if (outcome.ok()) outcome = mark_installed(s.states, ctx);
        if (outcome.ok()) {
            if (auto exe = account::locate_game_executable(ctx.game, ctx.root); exe.ok())
                account::write_client_config(ctx.game, ctx.root, *exe, ctx.settings.language);
        }
    } catch (const std::exception& e) {
        outcome = Error::msg(std::string("внутренняя ошибка: ") + e.what());
    }
    ctx.pending.reset();
    // A short blocking wait: the thread wakes on the stop and only releases the hold.
    if (awake) stop_keep_awake(*awake);

    s.jobs.erase(ctx.game_id, ctx.job);

    std::string message;
    ProgressPhase phase = ProgressPhase::Done;
    if (!outcome.ok()) {
        if (outcome.error().is_cancelled()) {
            message = "Отменено";
            phase = ProgressPhase::Cancelled;
        } else {
            log::error(log::kRoot, "job failed",
                       {log::field("game", ctx.game_id), log::field("error", error_text(outcome.error()))});
            message = user_message(outcome.error());
            phase = ProgressPhase::Failed;
        }
    }
    set_progress_phase(*ctx.job->progress, phase);
    auto snap = update_speed(*ctx.job->progress);
    if (phase == ProgressPhase::Done)
        log::info(log::kRoot, "job finished",
                  {log::field("game", ctx.game_id), log::field("secs", std::to_string(snap.elapsed_secs)),
                   log::field("bytes", std::to_string(snap.net_bytes)),
                   log::field("peak_bps", std::to_string(snap.peak_bps))});
    else if (phase == ProgressPhase::Cancelled)
        log::info(log::kRoot, "job cancelled",
                  {log::field("game", ctx.game_id), log::field("bytes", std::to_string(snap.net_bytes))});
    emit_progress(s.emit, snap, ctx.game_id);
    if (s.emit) {
        try {
            s.emit("download://finished", json{{"gameId", ctx.game_id},
                                               {"ok", outcome.ok()},
                                               {"cancelled", phase == ProgressPhase::Cancelled},
                                               {"message", message},
                                               {"elapsedSecs", snap.elapsed_secs},
                                               {"bytes", snap.net_bytes}});
        } catch (...) {
        }
    }
}

asio::awaitable<Result<json>> start_job(JobServices s, StartArgs args) {
    // The claim comes first, so an overlapping start never touches the running job's settings or state.
    auto job = new_job_progress();
    if (!s.jobs.insert_if_absent(args.game_id, job)) co_return Error::msg("загрузка уже идёт");
    auto release = [&] { s.jobs.erase(args.game_id, job); };

    auto game = catalog::find_game(s.catalog, args.game_id);
    if (!game.ok()) {
        release();
        co_return std::move(game).error();
    }
    if (args.install_path) {
        if (auto r = create_folder(*args.install_path); !r.ok()) {
            release();
            co_return std::move(r).error();
        }
        Settings copy;
        {
            std::unique_lock lk(s.settings.mu);
            s.settings.value.install_paths[args.game_id] = *args.install_path;
            copy = s.settings.value;
        }
        if (auto r = save_settings(s.settings_path, copy); !r.ok()) {
            release();
            co_return std::move(r).error();
        }
    }
    auto root = install_path_of(s.settings, args.game_id);
    if (!root) {
        release();
        co_return Error::msg("папка установки не выбрана");
    }
    if (auto r = create_folder(*root); !r.ok()) {
        release();
        co_return std::move(r).error();
    }
    auto state = load_install_state(s.states, args.game_id);
    rebase_install_state(state, *root);
    if (auto r = save_install_state(s.states, args.game_id, state); !r.ok()) {
        release();
        co_return std::move(r).error();
    }
    JobContext ctx{std::move(*game), *root, settings_snapshot(s.settings), job, args.game_id, args.mode, nullptr};
    log::info(log::kRoot, "job started",
              {log::field("game", args.game_id), log::field("mode", job_mode_name(args.mode)),
               log::field("path", root->string())});
    auto ex = s.executor;
    asio::co_spawn(ex, run_job(std::move(s), std::move(ctx)), asio::detached);
    co_return json(nullptr);
}

const std::string kModeExpected = "\"install\", \"update\" или \"repair\"";

asio::awaitable<Result<json>> cmd_start_job(JobServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto id, inv.required<std::string>("gameId"));
    ORV_CO_TRY(auto mode_text, inv.required<std::string>("mode"));
    ORV_CO_TRY(auto path, inv.optional<std::string>("installPath"));
    auto mode = parse_job_mode(mode_text);
    if (!mode) co_return Error::msg(shell::texts::wrong_arg("mode", inv.name(), kModeExpected));
    StartArgs args{std::move(id), *mode, std::nullopt};
    if (path) args.install_path = fs::path(*path);
    co_return co_await start_job(std::move(s), std::move(args));
}

Result<json> cmd_pause_job(const JobsMap& jobs, const shell::Invoke& inv) {
    ORV_TRY(auto id, inv.required<std::string>("gameId"));
    ORV_TRY(bool paused, inv.required<bool>("paused"));
    auto job = jobs.find(id);
    if (!job) return Error::msg("нет активной загрузки");
    job->set_paused(paused);
    return json(nullptr);
}

Result<json> cmd_cancel_job(const JobsMap& jobs, const shell::Invoke& inv) {
    ORV_TRY(auto id, inv.required<std::string>("gameId"));
    if (auto job = jobs.find(id)) job->cancel();
    return json(nullptr);
}

}  // namespace orv::install
