#include "tact/download_blobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "core/log.hpp"
#include "runtime/runtime.hpp"
#include "tact/casc.hpp"
#include "tact/in_flight.hpp"

namespace orv::tact {

namespace {

using Clock = std::chrono::steady_clock;

// The store and what this run appended since the last index rewrite.
struct StoreWriter {
    CascStore store;
    asio::thread_pool& pool;
    std::uint64_t unlisted_bytes = 0;

    asio::awaitable<Result<void>> append(const Key16& key, const std::string& blob) {
        auto r = co_await run_blocking(pool, [&] { return append_blob(store, key, as_bytes(blob)); });
        if (r) unlisted_bytes += blob.size();
        co_return r;
    }
    asio::awaitable<Result<void>> write_indexes() {
        auto r = co_await run_blocking(pool, [&] { return write_casc_indexes(store); });
        if (r) unlisted_bytes = 0;
        co_return r;
    }
};

std::uint64_t width_of(std::uint64_t max_connections) {
    return max_connections == 0 ? 1 : std::min<std::uint64_t>(max_connections, 48);
}

void count_blob(JobProgress& progress, std::size_t length) {
    progress.net_bytes.fetch_add(length);
    progress.done_bytes.fetch_add(length);
    progress.done_files.fetch_add(1);
}

}  // namespace

asio::awaitable<Result<DownloadOutcome>> download_blobs(const std::filesystem::path& root, const CdnSession& s,
                                                        std::uint64_t max_connections,
                                                        const std::vector<std::string>& archives,
                                                        const LocatedMap& located, ArchiveFailures& failures,
                                                        const std::vector<DownloadEntry>& entries,
                                                        JobProgress& progress, asio::thread_pool& pool) {
    set_progress_phase(progress, ProgressPhase::Downloading);
    set_progress_detail(progress, "Загрузка");
    auto opened = co_await run_blocking(pool, [&] { return open_casc_storage(root / "Data" / "data"); });
    if (!opened) co_return std::move(opened).error();
    StoreWriter w{std::move(opened).value(), pool};

    const MissingBlobs m = collect_missing_blobs(entries, located, w.store, progress);
    if (m.absent > 0) log::info(log::kTactInstall, "файлов нет в индексах CDN, пропущены", {log::field("absent", m.absent)});
    if (m.skipped > 0) {
        log::info(log::kTactInstall, "продолжаем с места обрыва",
                  {log::field("skipped", m.skipped), log::field("remaining", m.missing.size())});
        set_progress_detail_string(progress, fmt::format("Продолжаем: осталось {} файлов", m.missing.size()));
    }

    // An append that fails still leaves everything before it listed for the next run.
    auto append_or_fail = [&](const Key16& key, const std::string& blob) -> asio::awaitable<Result<void>> {
        auto r = co_await w.append(key, blob);
        if (!r) (void)co_await w.write_indexes();
        co_return r;
    };

    DownloadOutcome out;
    std::vector<Key16> deferred;
    {
        const std::uint64_t width = width_of(max_connections);
        InFlight<Result<std::string>> fetches(co_await asio::this_coro::executor);
        std::size_t next = 0;
        auto fill = [&] {
            while (next < m.missing.size() && fetches.pending() < width) {
                fetches.start(next, fetch_blob(s, archives, located, failures, m.missing[next]));
                ++next;
            }
        };
        fill();
        Clock::time_point last_report = Clock::now();
        std::optional<Error> append_error;
        while (fetches.pending() > 0) {
            auto [at, r] = co_await fetches.next();
            if (session_cancelled(s)) {
                out.cancelled = true;
                break;
            }
            const Key16& key = m.missing[at];
            if (!r) {
                log::warn(log::kTactInstall, "файл не скачался, отложен", {log::field("error", r.error())});
                deferred.push_back(key);
                fill();
                continue;
            }
            count_blob(progress, r->size());
            if (auto a = co_await append_or_fail(key, *r); !a) {
                append_error = std::move(a).error();
                break;
            }
            fill();
            const bool report = Clock::now() - last_report >= s.tuning.report_interval;
            if (report) {
                last_report = Clock::now();
                const ProgressSnapshot snap = update_speed(progress);
                log::info(log::kTactInstall, "загрузка идёт",
                          {log::field("files", snap.done_files), log::field("total", snap.total_files),
                           log::field("mib", snap.net_bytes / 1'048'576), log::field("mbps", snap.speed_bps / 1'000'000),
                           log::field("failed", deferred.size())});
            }
            // A kill, a crash or a full disk later in the run keeps what is listed now.
            if (report || w.unlisted_bytes >= s.tuning.index_rewrite_bytes) {
                if (auto wr = co_await w.write_indexes(); !wr) {
                    append_error = std::move(wr).error();
                    break;
                }
            }
        }
        // Nothing a fetch still running holds may outlive this frame.
        co_await fetches.abandon();
        if (append_error) co_return std::move(*append_error);
    }

    if (!deferred.empty() && !out.cancelled) {
        log::info(log::kTactInstall, "повторный проход по отложенным", {log::field("count", deferred.size())});
        set_progress_detail_string(progress, fmt::format("Повтор: {} файлов", deferred.size()));
        std::vector<Key16> failed;
        for (const Key16& key : deferred) {
            if (session_cancelled(s)) {
                out.cancelled = true;
                break;
            }
            auto r = co_await fetch_blob(s, archives, located, failures, key);
            if (!r) {
                // A cancel mid-request is no failure of the blob.
                if (r.error().is_cancelled()) {
                    out.cancelled = true;
                    break;
                }
                log::warn(log::kTactInstall, "не скачался и со второй попытки", {log::field("error", r.error())});
                failed.push_back(key);
                continue;
            }
            count_blob(progress, r->size());
            ORV_CO_CHECK(co_await append_or_fail(key, *r));
        }
        deferred = std::move(failed);
    }

    ORV_CO_CHECK(co_await w.write_indexes());
    log::info(log::kTactInstall, "casc store written",
              {log::field("blobs", w.store.entries.size()), log::field("failed", deferred.size())});
    out.failed = deferred.size();
    co_return out;
}

}  // namespace orv::tact
