/*
 * Carries out the body of a job: it works out what a game needs and downloads it. A game with
 * `tact` data goes straight to tact_install. Any other game passes through mirror selection, a
 * signed manifest, a scan of the local files, a disk space check and then the downloads, run in
 * two groups. Progress and cancellation are shared through ctx.job, and file stamps collect in
 * ctx.pending. The first error ends the job, except that a failing mirror gives way to the next
 * while the manifest is fetched.
 */
#include "install/plan.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "core/checks.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "download/downloader.hpp"
#include "download/engine.hpp"
#include "install/disk.hpp"
#include "install/manifest.hpp"
#include "install/scan.hpp"
#include "platform/platform.hpp"
#include "runtime/notify.hpp"
#include "tact/install.hpp"

using json = nlohmann::ordered_json;

namespace orv::install {

namespace {

// A time limit of the manifest's head or of a piece of its body, as opposed to a refused connection.
bool stalled(const Error& e) {
    // The pointer is null for errors of another kind, which therefore count as not stalled.
    const auto* h = e.get<Error::Http>();
    return h && h->timeout && !h->connect;
}

Error stall_or(Error e) {
    if (stalled(e)) return Error::msg("сервер перестал отвечать");
    return e;
}

// The body exactly as received; an error status is refused as soon as the head is there.
asio::awaitable<Result<std::string>> get_manifest_body(net::HttpClient http, const std::string& url,
                                                       std::chrono::milliseconds limit) {
    net::Request req;
    req.url = url;
    auto opened = co_await http.open(std::move(req), limit);
    if (!opened.ok()) co_return stall_or(std::move(opened).error());
    auto body = std::move(*opened);
    // Only 400 to 599 is refused here; a response with another status goes on to have its body
    // read.
    if (body->status() >= 400 && body->status() <= 599) co_return net::status_error(body->status(), url);
    std::string out;
    for (;;) {
        // The limit applies to each piece anew, so a long body may take longer in total as long as
        // data keeps coming.
        auto piece = co_await body->next_chunk(limit);
        if (!piece.ok()) co_return stall_or(std::move(piece).error());
        // An empty optional marks the end of the body.
        if (!*piece) break;
        out += **piece;
    }
    co_return out;
}

asio::awaitable<Result<std::vector<ManifestEntry>>> manifest_from(const PlanServices& s, const std::string& url) {
    // Checked before the first request, so a refused address costs no network traffic.
    ORV_CO_CHECK(require_https(url));
    net::HttpClient http = s.http;
    ORV_CO_TRY(std::string body, co_await get_manifest_body(http, url, s.tuning.manifest_limit));
    // Always checked: a blank key fails the check instead of switching it off.
    ORV_CO_TRY(std::string sig, co_await catalog::fetch_signature(http, url, s.tuning.signature_limit));
    if (text::trim_space(sig).empty()) co_return Error::msg("манифест не подписан");
    ORV_CO_CHECK(catalog::verify_signature_with_key(body, sig, s.signing_key));
    // Parsing waits for the signature check, so the JSON reader sees only bytes the key vouches
    // for. The signature covers the body as received, which is why it is kept unaltered until
    // here.
    co_return read_manifest_doc(body);
}

// The items a and b come out as ["a", "b"], and an empty list as [].
std::string list_text(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

// Downloads of one group: at most `limit` in flight, the next one started as soon as one ends, outcomes
// taken in the order the files finish. Stopping cancels every download still running and waits for it.
class FileRuns {
public:
    explicit FileRuns(asio::any_io_executor ex) : ex_(std::move(ex)), st_(std::make_shared<State>()) {}

    void start(std::shared_ptr<download::Downloader> d, ManifestEntry entry, std::shared_ptr<JobControl> job,
               std::shared_ptr<download::PendingStamps> pending) {
        // Each download gets its own strand, so cancelling it cannot run at the same moment as the
        // coroutine it cancels.
        auto strand = asio::make_strand(ex_);
        auto sig = std::make_shared<asio::cancellation_signal>();
        const std::size_t id = next_id_++;
        {
            std::lock_guard lk(st_->mu);
            // Registered before the spawn: a download that ended first would find nothing to erase
            // and leave a stale entry behind.
            st_->running.emplace(id, Running{strand, sig});
        }
        // Copied because `entry` is moved into the coroutine, and the handler needs the path to
        // name a download that threw.
        std::string path = entry.path;
        // The handler holds the shared state and the signal rather than `this`, so both outlive
        // the coroutine whatever happens to the FileRuns object.
        asio::co_spawn(strand, boxed(std::move(d), std::move(entry), std::move(job), std::move(pending)),
                       asio::bind_cancellation_slot(
                           sig->slot(), [st = st_, id, path = std::move(path), sig](
                                            std::exception_ptr ep, std::optional<Outcome> out) {
                               if (ep || !out) out = Outcome{path, Error::msg("сбой задачи загрузки")};
                               std::lock_guard lk(st->mu);
                               st->running.erase(id);
                               st->done.push_back(std::move(*out));
                               st->changed.notify_all();
                           }));
    }

    // The next outcome; waits while none is there. Only called while a download runs or an outcome waits.
    asio::awaitable<std::pair<std::string, Result<void>>> next() {
        for (;;) {
            // The generation is read before the queue is checked, so an outcome that arrives
            // between the check and the wait still wakes this loop.
            const auto seen = st_->changed.generation();
            {
                // The lock ends with this block, before the co_await: a coroutine may resume on
                // another thread, and a mutex must be unlocked by the thread that locked it.
                std::lock_guard lk(st_->mu);
                if (!st_->done.empty()) {
                    Outcome o = std::move(st_->done.front());
                    st_->done.pop_front();
                    co_return std::pair<std::string, Result<void>>{std::move(o.path), std::move(o.result)};
                }
            }
            co_await st_->changed.wait_changed(seen);
        }
    }

    // Each running download is dropped on its own strand; it ends only once its workers and writes have.
    void cancel_all() {
        std::lock_guard lk(st_->mu);
        // Each posted task copies the signal pointer, so the signal stays alive even if the
        // download ends and its entry is erased before the task runs.
        for (auto& [id, r] : st_->running)
            asio::post(r.strand, [sig = r.signal] { sig->emit(asio::cancellation_type::terminal); });
    }

private:
    struct Outcome {
        std::string path;
        Result<void> result;
    };
    struct Running {
        asio::strand<asio::any_io_executor> strand;
        std::shared_ptr<asio::cancellation_signal> signal;
    };
    // Shared by the FileRuns object and the completion handlers, which may run on different
    // threads; `mu` guards `running` and `done`.
    struct State {
        std::mutex mu;
        std::map<std::size_t, Running> running;
        std::deque<Outcome> done;
        Notify changed;
    };

    // The result is optional because co_spawn gives its handler a default-constructed value when
    // the coroutine throws; an empty one then stands for no outcome.
    static asio::awaitable<std::optional<Outcome>> boxed(std::shared_ptr<download::Downloader> d, ManifestEntry entry,
                                                         std::shared_ptr<JobControl> job,
                                                         std::shared_ptr<download::PendingStamps> pending) {
        auto [path, r] = co_await download::download_file(std::move(d), std::move(entry), std::move(job),
                                                          std::move(pending));
        co_return Outcome{std::move(path), std::move(r)};
    }

    asio::any_io_executor ex_;
    std::shared_ptr<State> st_;
    std::size_t next_id_ = 0;
};

// Returns the first failure, but only after every started download has reported. `in_flight` must
// be at least 1, or the loop ends with nothing fetched.
asio::awaitable<Result<void>> download_group(std::vector<ManifestEntry> group,
                                             std::shared_ptr<download::Downloader> d, const JobContext& ctx,
                                             std::size_t in_flight) {
    // The largest files start first, so a long download is less likely to be left running alone at
    // the end.
    std::sort(group.begin(), group.end(), [](const ManifestEntry& a, const ManifestEntry& b) { return a.size > b.size; });
    FileRuns runs(co_await asio::this_coro::executor);
    std::size_t next = 0, running = 0;
    std::optional<Error> failure;
    for (;;) {
        // With three files and a limit of two, the third starts once the first outcome is in.
        // After a failure nothing new starts.
        while (!failure && running < in_flight && next < group.size()) {
            runs.start(d, group[next++], ctx.job, ctx.pending);
            ++running;
        }
        // Reached when the whole group is done, or when a failure has stopped new starts and the
        // last running download has ended.
        if (running == 0) break;
        auto [path, r] = co_await runs.next();
        --running;
        if (failure) continue;  // draining what was dropped
        if (r.ok()) {
            // A file may finish well just as the job is cancelled; without this check the loop
            // would go on to start more files.
            if (ctx.job->cancelled.load()) failure = Error::cancelled();
        } else if (r.error().is_cancelled()) {
            // Passed on without the path prefix, so the caller can still tell a cancellation from
            // a failed file.
            failure = Error::cancelled();
        } else {
            failure = Error::msg(path + ": " + error_text(r.error()));
        }
        // Runs once at most: later outcomes are dropped by the `continue` above, so errors caused
        // by this cancelling cannot replace the first one.
        if (failure) runs.cancel_all();
    }
    if (failure) co_return std::move(*failure);
    co_return ok();
}

// Requires ctx.game.tact to be set, which plan_and_download checks. The connection setting is
// passed on as it is, without job_connections.
asio::awaitable<Result<void>> upstream_road(const PlanServices& s, const JobContext& ctx) {
    log::info(log::kRoot, "job uses the upstream source", {log::field("game", ctx.game_id), log::field("source", "upstream")});
    co_return co_await tact::tact_install(ctx.root, *ctx.job, ctx.settings.max_connections, s.http, *ctx.game.tact,
                                          *ctx.job->progress, s.blocking, s.tact);
}

asio::awaitable<Result<void>> mirror_road(const PlanServices& s, const JobContext& ctx) {
    const catalog::Game& game = ctx.game;
    JobProgress& progress = *ctx.job->progress;

    // Region and mirrors.
    const auto region = job_region(s.catalog, s.env);
    std::vector<std::string> mirrors = select_mirrors(game, region);
    log::info(log::kRoot, "mirrors selected",
              {log::field("game", ctx.game_id), log::Field{"region", region.value_or("none"), false},
               log::Field{"mirrors", list_text(mirrors), false}});

    // Manifest.
    set_progress_phase(progress, ProgressPhase::Planning);
    set_progress_detail(progress, "Получение списка файлов");
    ORV_CO_TRY(std::vector<ManifestEntry> fetched, co_await fetch_manifest(s, game, mirrors));
    // Two entries for one target would download into one partial file at once.
    ORV_CO_TRY(std::vector<ManifestEntry> entries, merge_duplicate_targets(std::move(fetched)));

    // Local scan.
    set_progress_phase(progress, ProgressPhase::Verifying);
    set_progress_detail(progress, "Проверка файлов");
    ScanInput in;
    in.entries = entries;
    in.root = ctx.root;
    in.state = load_install_state(s.states, ctx.game_id);
    // Only a repair asks the scan for this; install and update leave it off.
    in.full_verify = ctx.mode == JobMode::Repair;
    ORV_CO_TRY(LocalScan scan, co_await scan_local_files(s.blocking, std::move(in), ctx.job));
    // Files hashed and found right are trusted by the next scan without hashing.
    for (auto& [path, stamp] : scan.verified) ctx.pending->insert_file(path, std::move(stamp));
    log::info(log::kRoot, "plan ready",
              {log::field("game", ctx.game_id), log::field("total_files", scan.total_files),
               log::field("fetch_files", scan.fetch_files), log::field("fetch_bytes", scan.fetch_bytes),
               log::field("resume_bytes", scan.resume_bytes), log::field("full_verify", ctx.mode == JobMode::Repair),
               log::field("up_to_date", scan.up_to_date)});
    if (s.emit) {
        try {
            s.emit("download://plan", json{{"gameId", ctx.game_id},
                                           {"total_files", scan.total_files},
                                           {"total_bytes", scan.total_bytes},
                                           {"fetch_files", scan.fetch_files},
                                           {"fetch_bytes", scan.fetch_bytes},
                                           {"resume_bytes", scan.resume_bytes},
                                           {"up_to_date", scan.up_to_date}});
        } catch (...) {
            // the UI misses the plan, the job goes on
        }
    }
    // Ends the job before the disk check and the marking of created files, since nothing will be
    // written.
    if (scan.up_to_date) {
        progress.total_bytes.store(0);
        co_return ok();
    }

    // Disk space.
    if (auto space = s.disks.free_space(ctx.root)) {
        // Bytes already in partial files need no new room: 1000 to fetch with 300 resumable needs
        // 700. The comparison keeps the unsigned subtraction from wrapping when the resumable part
        // is larger.
        const std::uint64_t needed = scan.fetch_bytes > scan.resume_bytes ? scan.fetch_bytes - scan.resume_bytes : 0;
        if (auto r = check_disk_space(space->free, needed); !r.ok()) {
            log::error(log::kRoot, "refusing to start: not enough disk space",
                       {log::field("needed", needed), log::field("free", space->free), log::field("mount", space->mount)});
            co_return std::move(r).error();
        }
    }

    // Created files: only what does not exist yet is ever the launcher's to delete.
    ORV_CO_CHECK(mark_created_files(s.states, ctx.game_id, collect_missing_targets(scan.fetch, ctx.root)));

    // Download.
    set_progress_phase(progress, ProgressPhase::Downloading);
    // The downloader shares this progress object, so the totals are set and the counters cleared
    // before it is made.
    progress.total_bytes.store(scan.fetch_bytes);
    progress.done_bytes.store(0);
    progress.total_files.store(scan.fetch_files);
    progress.done_files.store(0);
    const std::uint64_t connections = job_connections(ctx.settings.max_connections);
    ORV_CO_TRY(net::HttpClient client, s.build_client(connections));
    auto d = download::new_downloader(std::move(client), std::move(mirrors), ctx.root, ctx.job->progress, connections,
                                      job_speed_limit(ctx.settings.speed_limit_kib), s.blocking, s.download);
    auto [others, executables] = order_executables_last(scan.fetch, game.executable);
    // Twice the connection count, so between 2 and 128 files after the clamp in job_connections.
    const std::size_t in_flight = static_cast<std::size_t>(connections * 2);
    // The groups run one after the other, and a failure in the first returns before any executable
    // is fetched.
    for (auto* group : {&others, &executables}) {
        if (group->empty()) continue;
        ORV_CO_CHECK(co_await download_group(std::move(*group), d, ctx, in_flight));
    }
    set_progress_phase(progress, ProgressPhase::Finalizing);
    set_progress_detail(progress, "Завершение");
    co_return ok();
}

}  // namespace

// The catalog's region comes first; the platform is asked only when no catalog is loaded or it
// yields no region.
std::optional<std::string> job_region(const catalog::CatalogSlot& catalog, const EnvLookup& env) {
    auto from_catalog = catalog.read([](const catalog::Catalog* c) -> std::optional<std::string> {
        if (!c || !c->region) return std::nullopt;
        return region_code(*c->region);
    });
    if (from_catalog) return from_catalog;
    return platform::user_geo_region(env);
}

// Puts the region's mirrors first and then those of the general list not yet present: regional b,
// a with general a, c gives b, a, c. With no region, or no mirrors for it, the general list is
// used as it stands.
std::vector<std::string> select_mirrors(const catalog::Game& game, const std::optional<std::string>& region) {
    if (region) {
        auto it = game.cdn_by_region.find(*region);
        if (it != game.cdn_by_region.end() && !it->second.empty()) {
            std::vector<std::string> out = it->second;
            for (const auto& m : game.cdn)
                if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
            return out;
        }
    }
    return game.cdn;
}

// Joins with exactly one slash: "host/base/" and "/list.json" give "host/base/list.json". A
// manifest that is already a full address ignores the mirror, so each mirror then leads to the
// same address.
std::string manifest_address(std::string_view mirror, std::string_view manifest) {
    if (manifest.starts_with("http://") || manifest.starts_with("https://")) return std::string(manifest);
    while (!mirror.empty() && mirror.back() == '/') mirror.remove_suffix(1);
    while (!manifest.empty() && manifest.front() == '/') manifest.remove_prefix(1);
    return std::string(mirror) + "/" + std::string(manifest);
}

// Tries the mirrors in order and returns the first manifest that is fetched, verified and parsed.
// A failure moves on to the next mirror, and the last error is reported if all fail.
asio::awaitable<Result<std::vector<ManifestEntry>>> fetch_manifest(const PlanServices& s, const catalog::Game& game,
                                                                   const std::vector<std::string>& mirrors) {
    std::optional<Error> last;
    for (const auto& mirror : mirrors) {
        auto got = co_await manifest_from(s, manifest_address(mirror, game.manifest));
        if (!got.ok()) {
            last = std::move(got).error();
            continue;
        }
        // An empty list has passed the signature check, so it is final and no other mirror is
        // asked.
        if (got->empty()) co_return Error::msg("манифест пуст");
        co_return std::move(*got);
    }
    if (last) co_return std::move(*last);
    co_return Error::msg("не удалось получить манифест");
}

// A setting of 0 becomes 1 and 200 becomes 64, so later code can count on at least one connection.
std::uint64_t job_connections(std::uint64_t max_connections) { return std::clamp<std::uint64_t>(max_connections, 1, 64); }

std::uint64_t job_speed_limit(std::uint64_t speed_limit_kib) {
    // From 2^54 KiB the product would reach 2^64 and wrap, so the limit saturates instead. Below
    // that, 500 KiB gives 512000 bytes and 0 stays 0.
    if (speed_limit_kib >= (std::uint64_t{1} << 54)) return std::numeric_limits<std::uint64_t>::max();
    return speed_limit_kib * 1024;
}

asio::awaitable<Result<void>> plan_and_download(const PlanServices& s, const JobContext& ctx) {
    if (ctx.game.tact) co_return co_await upstream_road(s, ctx);
    co_return co_await mirror_road(s, ctx);
}

namespace {
// The services travel with the coroutine, whatever happens to the function object that started it.
asio::awaitable<Result<void>> run_body(std::shared_ptr<const PlanServices> s, const JobContext& ctx) {
    co_return co_await plan_and_download(*s, ctx);
}
}  // namespace

JobBody make_job_body(std::shared_ptr<const PlanServices> s) {
    // The lambda is not a coroutine itself: one would reach `s` through the closure object, while
    // run_body copies the pointer into its own frame.
    return [s](const JobContext& ctx) { return run_body(s, ctx); };
}

}  // namespace orv::install
