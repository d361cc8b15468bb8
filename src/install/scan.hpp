#pragma once
// Before a mirror job downloads anything: which manifest entries the install folder already holds, the
// files the launcher is about to create, and the order the rest is fetched in.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "catalog/catalog.hpp"
#include "core/job.hpp"
#include "core/result.hpp"
#include "install/state.hpp"

namespace orv::install {

using download::ManifestEntry;

// The partial download of a target: its name with this appended, beside it.
inline constexpr std::string_view kPartialSuffix = ".orvpart";

struct LocalScan {
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::vector<ManifestEntry> fetch;  // manifest order
    std::uint64_t fetch_files = 0;
    std::uint64_t fetch_bytes = 0;
    std::uint64_t resume_bytes = 0;  // what the file system holds for the partials of `fetch`
    bool up_to_date = false;
    // Files hashed and found right, stamped from the metadata they were checked with: the plan adds them
    // to the job's pending stamps, so the next scan trusts them without hashing.
    std::vector<std::pair<std::string, FileStamp>> verified;
};

// hash_file's signature: a digest, none when `stop` answered true, or Io.
using Hasher = std::function<Result<std::optional<std::string>>(const std::filesystem::path&,
                                                                const std::function<bool()>& stop)>;
Hasher default_hasher();

struct ScanInput {
    std::vector<ManifestEntry> entries;
    std::filesystem::path root;
    InstallState state;        // only `files` and `extracted` are read
    bool full_verify = false;  // a repair: every file of the right length is hashed
    Hasher hasher = default_hasher();
};

// The scan itself, blocking: the entries are checked in parallel (one worker per logical processor),
// results kept in manifest order. Sets the job's total_files and moves no other counter. Cancelled when
// the job's cancel flag is set once the checks are over, with no partial result.
Result<LocalScan> scan_local_files_blocking(const ScanInput& in, JobControl& job);

// The same as one task of the blocking pool, awaited. A failure of the task itself is a Msg.
// Pass a named ScanInput: g++ 12 relocates a braced temporary inside a co_await expression bytewise,
// which breaks the empty hash sets of its state.
asio::awaitable<Result<LocalScan>> scan_local_files(asio::thread_pool& pool, ScanInput in,
                                                    std::shared_ptr<JobControl> job);

// The manifest paths (as written) of the non-archive fetch entries with an acceptable path and nothing
// at their target yet, in fetch order.
std::vector<std::string> collect_missing_targets(const std::vector<ManifestEntry>& fetch,
                                                 const std::filesystem::path& root);

// Adds the paths to the game's `created` and saves the state (also when there are none).
Result<InstallState> mark_created_files(InstallStateStore& store, std::string_view game_id,
                                        const std::vector<std::string>& paths);

// The comparison form of a manifest path: '\' → '/', leading '/' removed, ASCII letters lower-cased.
std::string normalize_manifest_path(std::string_view text);

// The fetch list split into the other files and the game's client executables, both in fetch order.
std::pair<std::vector<ManifestEntry>, std::vector<ManifestEntry>> order_executables_last(
    const std::vector<ManifestEntry>& fetch, const catalog::Executables& executables);

}  // namespace orv::install
