// One manifest entry end to end: download, verify, repair or discard, place, stamp, unpack.
#include <asio.hpp>

#include "core/checks.hpp"
#include "core/log.hpp"
#include "core/cancel.hpp"
#include "download/extract.hpp"
#include "download/hash.hpp"
#include "download/engine.hpp"
#include "runtime/runtime.hpp"

namespace orv::download {
namespace {

Error blocking_failure(std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return Error::msg(std::string("сбой фоновой задачи: ") + e.what());
    } catch (...) {
        return Error::msg("сбой фоновой задачи");
    }
}

// Runs `f` on the blocking pool; an exception of the task becomes Msg.
template <class F>
auto blocking(Downloader& d, F f) -> asio::awaitable<std::invoke_result_t<F&>> {
    try {
        co_return co_await run_blocking(d.blocking, std::move(f));
    } catch (...) {
        co_return blocking_failure(std::current_exception());
    }
}

Result<void> make_empty(const std::filesystem::path& p) {
    auto f = platform::File::open(p, platform::OpenOptions::replacing());
    if (!f) return Error::io_errno(f.failure().raw(), "create " + p.string());
    return ok();
}

// Re-fetches the damaged pieces one after the other into the partial file.
asio::awaitable<Result<void>> refetch_pieces(Downloader& d, JobControl& c, const ManifestEntry& entry,
                                             const std::filesystem::path& partial, const std::vector<Piece>& pieces,
                                             const std::vector<std::size_t>& damaged) {
    ORV_CO_TRY(std::shared_ptr<PartialFile> file, PartialFile::open(partial, false));
    Result<void> result = ok();
    std::exception_ptr aborted;
    try {
        for (std::size_t i : damaged) {
            const Piece& p = pieces[i];
            DoneCounters done(std::vector<Segment>{Segment{p.start, p.end, 0}});
            result = co_await fetch_segment(d, c, entry, file, p.start, p.end, 0, done);
            if (!result.ok()) break;
        }
    } catch (...) {
        aborted = std::current_exception();
    }
    const bool throw_before = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await file->drain();
    co_await asio::this_coro::throw_if_cancelled(throw_before);
    if (aborted) std::rethrow_exception(aborted);
    co_return result;
}

asio::awaitable<Result<void>> run_entry(std::shared_ptr<Downloader> dp, const ManifestEntry& entry,
                                        std::shared_ptr<JobControl> cp, PendingStamps& stamps) {
    Downloader& d = *dp;
    JobControl& c = *cp;
    ORV_CO_CHECK(co_await c.wait_if_paused());

    const auto rel = sanitize_relative_path(entry.path);
    if (!rel) co_return Error::msg("недопустимый путь: " + entry.path);
    const std::filesystem::path target = d.root / *rel;
    const std::filesystem::path folder = target.parent_path();
    if (!d.folder_known(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) co_return Error::io(ec, "create folder " + folder.string());
        d.add_folder(folder);
    }
    set_progress_detail_string(*d.progress, entry.path);

    std::filesystem::path partial = target;
    partial += ".orvpart";
    const std::filesystem::path idx = sidecar_path(partial);

    if (entry.size == 0) {
        ORV_CO_CHECK(make_empty(partial));
    } else {
        std::uint64_t counted = 0;
        Result<void> r = co_await download_segments(dp, cp, entry, partial, false, &counted);
        if (!r.ok()) {
            if (r.error().is_cancelled() || d.range_ok.load()) co_return r;
            // What the failed run counted is fetched again from byte 0.
            d.progress->take_done_bytes(counted);
            remove_file_quietly(idx);
            ORV_CO_CHECK(co_await download_segments(dp, cp, entry, partial, true));
        }
    }

    ORV_CO_TRY(std::string digest, co_await hash_file_limited(d, c, partial));
    bool good = digest_equal(digest, entry.sha256);
    if (!good && d.range_ok.load()) {
        if (auto pieces = manifest_pieces(entry)) {
            auto permit = co_await d.hash_slots.acquire();
            if (!permit || c.cancelled.load()) co_return Error::cancelled();
            auto checked = co_await blocking(d, [&]() -> Result<std::optional<std::vector<std::size_t>>> {
                return hash_pieces(partial, *pieces, [&] { return c.cancelled.load(); });
            });
            permit.release();
            if (!checked.ok()) co_return std::move(checked).error();
            if (!checked->has_value()) co_return Error::cancelled();
            const std::vector<std::size_t>& damaged = **checked;
            if (!damaged.empty()) {
                const std::uint64_t bytes = sum_damaged_bytes(damaged, *pieces);
                log::warn(log::kDownload, "checksum mismatch, re-fetching only the damaged pieces",
                          {log::field("file", entry.path), log::field("pieces", damaged.size()),
                           log::field("of", pieces->size()), log::field("bytes", bytes)});
                d.progress->take_done_bytes(bytes);
                ORV_CO_CHECK(co_await refetch_pieces(d, c, entry, partial, *pieces, damaged));
                ORV_CO_TRY(digest, co_await hash_file_limited(d, c, partial));
                good = digest_equal(digest, entry.sha256);
            }
        }
    }
    if (!good) {
        remove_file_quietly(partial);
        remove_file_quietly(idx);
        d.progress->take_done_bytes(entry.size);
        log::error(log::kDownload, "checksum mismatch, discarding and retrying",
                   {log::field("file", entry.path), log::field("expected", entry.sha256), log::field("got", digest),
                    log::field("size", entry.size)});
        co_return Error::checksum(entry.path);
    }

    // Not flushed here: the install state takes the stamp only after a sync of the whole file system,
    // one for all files placed meanwhile, and a scan hashes every file the state does not vouch for.
    // rename replaces an existing file in one step: the target is never missing
    if (auto r = platform::rename_file(partial, target); !r)
        co_return Error::io_errno(r.failure().raw(), "rename " + partial.string() + " to " + target.string());
    remove_file_quietly(idx);
    const std::optional<FileStamp> stamp = stamp_from_metadata(file_metadata(target), entry.sha256);

    bool extracted = false;
    if (entry.archive) {
        const ProgressPhase saved = current_phase(*d.progress);
        set_progress_phase(*d.progress, ProgressPhase::Extracting);
        set_progress_detail_string(*d.progress, "Распаковка " + entry.path);
        const std::filesystem::path into = extraction_target(folder, d);
        ORV_CO_CHECK(co_await blocking(d, [&]() -> Result<void> {
            return extract_archive(target, into, [&] { return c.cancelled.load(); });
        }));
        remove_file_quietly(target);
        set_progress_phase(*d.progress, saved);
        extracted = true;
    }
    d.progress->done_files.fetch_add(1);
    if (extracted) stamps.insert_extracted(entry.sha256);
    if (stamp) stamps.insert_file(entry.path, *stamp);
    co_return ok();
}

}  // namespace

asio::awaitable<Result<std::string>> hash_file_limited(Downloader& d, JobControl& c,
                                                       const std::filesystem::path& path) {
    auto permit = co_await d.hash_slots.acquire();
    if (!permit || c.cancelled.load()) co_return Error::cancelled();
    auto r = co_await blocking(d, [&]() -> Result<std::optional<std::string>> {
        return hash_file(path, [&] { return c.cancelled.load(); });
    });
    if (!r.ok()) co_return std::move(r).error();
    if (!r->has_value()) co_return Error::cancelled();
    co_return std::move(**r);
}

Result<FileMeta> file_metadata(const std::filesystem::path& path) {
    auto fi = platform::file_info(path);
    if (!fi) return Error::io_errno(fi.failure().raw(), "stat " + path.string());
    FileMeta m;
    m.size = fi->size;
    m.mtime_ns = fi->modified_ns;
    return m;
}

std::optional<FileStamp> stamp_from_metadata(const Result<FileMeta>& meta, const std::string& sha256) {
    if (!meta.ok()) return std::nullopt;
    FileStamp s;
    s.size = meta->size;
    s.mtime_ms = meta->mtime_ns < 0 ? 0 : static_cast<std::uint64_t>(meta->mtime_ns / 1'000'000);
    s.sha256 = sha256;
    return s;
}

void remove_file_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

std::filesystem::path extraction_target(const std::optional<std::filesystem::path>& folder, const Downloader& d) {
    return folder ? *folder : d.root;
}

asio::awaitable<std::pair<std::string, Result<void>>> download_file(std::shared_ptr<Downloader> d, ManifestEntry entry,
                                                                    std::shared_ptr<JobControl> c,
                                                                    std::shared_ptr<PendingStamps> stamps) {
    Result<void> r = ok();
    try {
        r = co_await run_entry(d, entry, c, *stamps);
    } catch (...) {
        // dropped by the caller: everything this entry started has ended by now
        if (!is_abort(std::current_exception())) throw;
        r = Error::cancelled();
    }
    co_return std::pair<std::string, Result<void>>{entry.path, std::move(r)};
}

}  // namespace orv::download
