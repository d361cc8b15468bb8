#pragma once
// The shared state of the download engine for one mirror-manifest job.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <asio/thread_pool.hpp>

#include "core/job.hpp"
#include "download/limiter.hpp"
#include "download/pio.hpp"
#include "download/tuning.hpp"
#include "net/http_client.hpp"
#include "runtime/semaphore.hpp"

namespace orv::download {

// The mirror list with every address the address policy refuses dropped (a WARN names each), decided
// once for the job. `none_left` holds the refusal when a list that had mirrors kept none.
struct AdmittedMirrors {
    std::vector<std::string> kept;
    std::optional<Error> none_left;
};
AdmittedMirrors admit_mirrors(std::vector<std::string> mirrors);

struct Downloader {
    // `mirrors` goes through admit_mirrors.
    Downloader(net::HttpClient client, std::vector<std::string> mirrors, std::filesystem::path root,
               std::shared_ptr<JobProgress> progress, std::uint64_t connections, std::uint64_t bytes_per_sec,
               asio::thread_pool& blocking, DownloadTuning tuning, unsigned processors);
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    net::HttpClient client;
    const std::vector<std::string> mirrors;
    // Every mirror given was refused: each segment fails with this at once, without attempts.
    const std::optional<Error> no_usable_mirror;
    std::atomic<std::uint64_t> current_mirror{0};  // written only under failures_mu
    std::shared_mutex failures_mu;
    std::vector<std::uint32_t> mirror_failures;
    AsyncSemaphore connection_slots;
    AsyncSemaphore hash_slots;
    // Writes running at once; with the connections' filling buffers this bounds the write buffers alive.
    AsyncSemaphore write_slots;
    const std::filesystem::path root;
    const std::shared_ptr<JobProgress> progress;
    RateLimiter limiter;
    std::atomic<bool> range_ok{true};
    asio::thread_pool& blocking;
    const DownloadTuning tuning;
    WriteBufferPool write_buffers;  // two per open connection at most

    // Folders already created during this job.
    bool folder_known(const std::filesystem::path& p);
    void add_folder(const std::filesystem::path& p);

private:
    Downloader(net::HttpClient client, AdmittedMirrors mirrors, std::filesystem::path root,
               std::shared_ptr<JobProgress> progress, std::uint64_t connections, std::uint64_t bytes_per_sec,
               asio::thread_pool& blocking, DownloadTuning tuning, unsigned processors);
    std::mutex folders_mu_;
    std::set<std::filesystem::path> created_folders_;
};

// max(2, processors / 2) hashing permits.
std::size_t hash_permits(unsigned processors);

// The planner's constructor: processors read from the machine.
std::shared_ptr<Downloader> new_downloader(net::HttpClient client, std::vector<std::string> mirrors,
                                           std::filesystem::path root, std::shared_ptr<JobProgress> progress,
                                           std::uint64_t connections, std::uint64_t bytes_per_sec,
                                           asio::thread_pool& blocking, DownloadTuning tuning = {});

// Mirror of one attempt: `previous` is none for a segment's first attempt.
std::pair<std::uint64_t, std::string> choose_mirror(const Downloader& d, std::optional<std::uint64_t> previous);
void mark_mirror_ok(Downloader& d, std::uint64_t index);
void mark_mirror_failed(Downloader& d, std::uint64_t index);

}  // namespace orv::download
