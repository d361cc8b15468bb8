// One file cut into segments fetched by parallel workers, with the sidecar saved as they go.

#include <fstream>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "core/cancel.hpp"
#include "download/engine.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_group.hpp"

namespace orv::download {
namespace {

struct Shared {
    std::shared_ptr<Downloader> d;
    std::shared_ptr<JobControl> c;
    std::shared_ptr<PartialFile> file;
    std::vector<Segment> segments;
    DoneCounters done;
    std::atomic<std::size_t> next{0};
    std::vector<std::optional<Error>> results;  // one slot per worker

    Shared(std::vector<Segment> segs, std::size_t workers) : segments(std::move(segs)), done(segments), results(workers) {}
};

Error task_failure(const std::string& what) { return Error::msg("сбой задачи загрузки: " + what); }

asio::awaitable<Result<void>> segment_worker(Shared& s, ManifestEntry entry) {
    for (;;) {
        const std::size_t i = s.next.fetch_add(1);
        if (i >= s.segments.size()) co_return ok();
        const Segment& seg = s.segments[i];
        if (s.done[i].load() >= seg.end - seg.start) continue;
        ORV_CO_CHECK(co_await fetch_segment(*s.d, *s.c, entry, s.file, seg.start, seg.end, i, s.done));
    }
}

// Errors go to the worker's own slot: one failed worker must not stop the others.
asio::awaitable<std::optional<Error>> worker_task(std::shared_ptr<Shared> s, std::size_t slot, ManifestEntry entry) {
    try {
        Result<void> r = co_await segment_worker(*s, std::move(entry));
        if (!r.ok()) s->results[slot] = std::move(r).error();
    } catch (const std::exception& e) {
        s->results[slot] = is_abort(std::current_exception()) ? Error::cancelled() : task_failure(e.what());
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<Error>> checkpoint_task(std::shared_ptr<Shared> s, std::filesystem::path path,
                                                      std::chrono::milliseconds every) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (;;) {
        t.expires_after(every);
        auto [ec] = co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return std::nullopt;
        (void)save_sidecar(path, s->segments, s->done);
    }
}

std::optional<SidecarDoc> read_sidecar(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(f)), {});
    if (f.bad()) return std::nullopt;
    auto doc = parse_sidecar(text);
    if (!doc.ok()) return std::nullopt;
    return std::move(doc).value();
}

std::uint64_t sum_done(const DoneCounters& done) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < done.size(); ++i) sum += done[i].load();
    return sum;
}

}  // namespace

asio::awaitable<Result<void>> download_segments(std::shared_ptr<Downloader> d, std::shared_ptr<JobControl> c,
                                                const ManifestEntry& entry, const std::filesystem::path& partial,
                                                bool single_stream, std::uint64_t* counted) {
    if (counted) *counted = 0;
    const std::uint64_t size = entry.size;

    // Progress from the sidecar is only believed for a partial file that was already there at full length.
    const auto existing = platform::file_info(partial);
    const bool had_partial = existing && existing->type == platform::FileType::Regular && existing->size == size;

    ORV_CO_TRY(std::shared_ptr<PartialFile> file, PartialFile::open(partial, true));
    const auto now = file->file().info();
    if (!now) co_return Error::io_errno(now.failure().raw(), "stat " + partial.string());
    if (now->size != size) {
        if (auto t = file->file().truncate(size); !t)
            co_return Error::io_errno(t.failure().raw(), "set length of " + partial.string());
    }

    const std::filesystem::path idx = sidecar_path(partial);
    std::vector<Segment> segs;
    if (had_partial) {
        if (auto doc = read_sidecar(idx); doc && sidecar_acceptable(*doc, size)) segs = std::move(doc->segments);
    }
    if (segs.empty()) segs = cut_segments(size);

    std::uint64_t credited = 0;
    if (single_stream || (!d->range_ok.load() && segs.size() > 1)) {
        segs = {Segment{0, size, 0}};
    } else {
        for (const auto& s : segs) credited += s.done;
        if (credited > 0) d->progress->done_bytes.fetch_add(credited);
    }
    if (counted) *counted = credited;

    bool complete = true;
    for (const auto& s : segs) complete = complete && s.done >= s.end - s.start;
    if (complete) co_return ok();

    const std::size_t workers = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(segment_count(size), segs.size())));
    auto shared = std::make_shared<Shared>(std::move(segs), workers);
    shared->d = d;
    shared->c = c;
    shared->file = file;
    const std::uint64_t before = sum_done(shared->done);

    auto ex = co_await asio::this_coro::executor;
    auto on_exception = [](std::exception_ptr) { return Error::msg("сбой задачи загрузки"); };
    TaskGroup<Error> checkpoint(ex, on_exception);
    TaskGroup<Error> group(ex, on_exception);
    checkpoint.spawn(checkpoint_task(shared, idx, d->tuning.checkpoint_interval));
    for (std::size_t w = 0; w < workers; ++w) group.spawn(worker_task(shared, w, entry));

    // A caller that drops this download still gets it stopped: every task joined, every write ended,
    // the last save made. Awaiting is kept from throwing until then.
    const bool throw_before = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    (void)co_await group.join();
    checkpoint.cancel();
    (void)co_await checkpoint.join();
    co_await file->drain();
    bool failed = group.cancelled();
    for (const auto& r : shared->results) failed = failed || r.has_value();
    // This sidecar is what the next run resumes from: it credits only bytes that reached the disk.
    bool flushed = true;
    if (failed) {
        try {
            flushed = co_await run_blocking(d->blocking, [&] { return file->file().flush_data().ok(); });
        } catch (...) {
            flushed = false;
        }
    }
    if (flushed) (void)save_sidecar(idx, shared->segments, shared->done);
    else (void)platform::remove_file(idx);
    co_await asio::this_coro::throw_if_cancelled(throw_before);

    // Only what reached done_bytes: a segment a 416 answer declared complete added nothing there.
    if (counted) *counted = credited + (sum_done(shared->done) - before) - shared->done.uncounted();
    for (auto& r : shared->results)
        if (r) co_return std::move(*r);
    // Cancelled from outside before a worker could record anything.
    if (group.cancelled() && c->cancelled.load()) co_return Error::cancelled();
    co_return ok();
}

}  // namespace orv::download
