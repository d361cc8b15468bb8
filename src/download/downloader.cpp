/*
 * Builds the state that the segments of one job share and decides which mirror each attempt uses.
 * Mirrors are filtered once at construction, and the list is fixed from then on. An attempt takes
 * an index from `choose_mirror` and reports it back through `mark_mirror_ok` or
 * `mark_mirror_failed`; these counts decide when the job's preferred mirror moves on.
 */
#include "download/downloader.hpp"

#include <limits>

#include "core/checks.hpp"
#include "core/log.hpp"

#include "platform/platform.hpp"

namespace orv::download {

// Small or unknown machines still get two: 0 and 1 processors give 2, 16 give 8.
std::size_t hash_permits(unsigned processors) { return std::max<std::size_t>(2, processors / 2); }

// One write at a time for the whole job: the kernel takes a file's lock for each buffered write, so a
// second writer into the same file only spun on it (twice the system time of one writer), and writes
// into the page cache are quick beside a connection's refill.
constexpr std::size_t kWritePermits = 1;

AdmittedMirrors admit_mirrors(std::vector<std::string> mirrors) {
    AdmittedMirrors out;
    out.kept.reserve(mirrors.size());
    for (auto& m : mirrors) {
        // the list comes from a downloaded document
        if (auto r = require_https(m); !r.ok()) {
            log::warn(log::kDownload, "mirror refused by the address policy, dropped",
                      {log::field("mirror", m), log::field("error", r.error())});
            // Each refusal replaces the one before, so the last is kept. It is cleared below if
            // any mirror passed, and an empty input list leaves it unset.
            out.none_left = std::move(r).error();
            continue;
        }
        out.kept.push_back(std::move(m));
    }
    if (!out.kept.empty()) out.none_left.reset();
    return out;
}

Downloader::Downloader(net::HttpClient client_, std::vector<std::string> mirrors_, std::filesystem::path root_,
                       std::shared_ptr<JobProgress> progress_, std::uint64_t connections, std::uint64_t bytes_per_sec,
                       asio::thread_pool& blocking_, DownloadTuning tuning_, unsigned processors)
    : Downloader(std::move(client_), admit_mirrors(std::move(mirrors_)), std::move(root_), std::move(progress_),
                 connections, bytes_per_sec, blocking_, tuning_, processors) {}

// Members are initialised in the order the header declares them. `mirror_failures` is sized from
// the member `mirrors`, so that must stay declared before it. At least one counter exists even
// without mirrors, which keeps the modulo in the mark functions from dividing by zero.
Downloader::Downloader(net::HttpClient client_, AdmittedMirrors mirrors_, std::filesystem::path root_,
                       std::shared_ptr<JobProgress> progress_, std::uint64_t connections, std::uint64_t bytes_per_sec,
                       asio::thread_pool& blocking_, DownloadTuning tuning_, unsigned processors)
    : client(std::move(client_)),
      mirrors(std::move(mirrors_.kept)),
      no_usable_mirror(std::move(mirrors_.none_left)),
      mirror_failures(std::max<std::size_t>(1, mirrors.size()), 0),
      connection_slots(static_cast<std::size_t>(std::max<std::uint64_t>(1, connections))),
      hash_slots(hash_permits(processors)),
      write_slots(kWritePermits),
      root(std::move(root_)),
      progress(std::move(progress_)),
      limiter(bytes_per_sec, RateLimiter::Clock::now(), tuning_),
      blocking(blocking_),
      tuning(tuning_),
      write_buffers(2 * static_cast<std::size_t>(std::max<std::uint64_t>(1, connections))) {}

// The lock covers this lookup alone, not the step from asking to `add_folder`: two tasks may both
// be told that a folder is unknown. Adding it twice changes nothing.
bool Downloader::folder_known(const std::filesystem::path& p) {
    std::lock_guard lk(folders_mu_);
    return created_folders_.count(p) != 0;
}

void Downloader::add_folder(const std::filesystem::path& p) {
    std::lock_guard lk(folders_mu_);
    created_folders_.insert(p);
}

std::shared_ptr<Downloader> new_downloader(net::HttpClient client, std::vector<std::string> mirrors,
                                           std::filesystem::path root, std::shared_ptr<JobProgress> progress,
                                           std::uint64_t connections, std::uint64_t bytes_per_sec,
                                           asio::thread_pool& blocking, DownloadTuning tuning) {
    return std::make_shared<Downloader>(std::move(client), std::move(mirrors), std::move(root), std::move(progress),
                                        connections, bytes_per_sec, blocking, tuning, platform::processor_count());
}

std::pair<std::uint64_t, std::string> choose_mirror(const Downloader& d, std::optional<std::uint64_t> previous) {
    // A first attempt starts at the shared preferred mirror; a retry goes one past its own
    // previous index. Indexes keep growing and are wrapped only on use: with 3 mirrors, previous 2
    // gives index 3, which is mirror 0.
    const std::uint64_t index = previous ? *previous + 1 : d.current_mirror.load(std::memory_order_acquire);
    const std::uint64_t n = d.mirrors.size();
    if (n == 0) return {index, std::string()};
    return {index, d.mirrors[index % n]};
}

void mark_mirror_ok(Downloader& d, std::uint64_t index) {
    std::unique_lock lk(d.failures_mu);
    // A success clears the count, so only failures without a success between them add up.
    d.mirror_failures[index % d.mirror_failures.size()] = 0;
}

void mark_mirror_failed(Downloader& d, std::uint64_t index) {
    std::unique_lock lk(d.failures_mu);
    const std::uint64_t m = index % d.mirror_failures.size();
    auto& c = d.mirror_failures[m];
    // Stops at the maximum, as wrapping to 0 would make a failing mirror look good.
    if (c != std::numeric_limits<std::uint32_t>::max()) ++c;
    const std::uint64_t n = d.mirrors.size();
    // Moves only while the failing mirror is still the preferred one. Late failures from segments
    // that began on it therefore can't push the job past its successor. With 3 mirrors, a third
    // failure of mirror 2 leads to mirror 0. The count is not reset by the move, so if this mirror
    // is preferred again without a success, one more failure is enough.
    if (c >= 3 && n > 1 && d.current_mirror.load(std::memory_order_relaxed) == m)
        d.current_mirror.store((m + 1) % n, std::memory_order_release);
}

}  // namespace orv::download
