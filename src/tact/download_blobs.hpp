#pragma once
// Brings the selected download-manifest blobs the local store lacks from the CDN into the store.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "core/job.hpp"
#include "core/result.hpp"
#include "tact/cdn.hpp"
#include "tact/manifests.hpp"

namespace orv::tact {

struct DownloadOutcome {
    bool cancelled = false;
    std::uint64_t failed = 0;  // blobs that failed in both passes
};

// Up to min(max_connections, 48) fetches at once (one at 0), each blob appended as it arrives,
// failed ones tried once more one by one. The index files are rewritten at the end (also after a
// cancel or failures), during the first pass now and then, and after an append error. Appends
// and index writes run on `pool`.
asio::awaitable<Result<DownloadOutcome>> download_blobs(const std::filesystem::path& root, const CdnSession& s,
                                                        std::uint64_t max_connections,
                                                        const std::vector<std::string>& archives,
                                                        const LocatedMap& located, ArchiveFailures& failures,
                                                        const std::vector<DownloadEntry>& entries,
                                                        JobProgress& progress, asio::thread_pool& pool);

}  // namespace orv::tact
