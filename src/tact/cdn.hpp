#pragma once
// The content network client: whole objects over the ordered host list with retries, single blobs
// as archive byte ranges or stand-alone objects, and the cache folder Data/indices of the install.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/job.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "tact/archive_index.hpp"
#include "tact/byte_reader.hpp"
#include "tact/config.hpp"
#include "tact/endpoints.hpp"
#include "tact/hex.hpp"

namespace orv::tact {

// Waits and limits of the content network. The product uses the defaults; tests shrink the waits
// through `delay` and point `patch_base` at a loopback server.
struct CdnTuning {
    // The patch service: plain HTTP on port 1119; "/{product}/cdns" follows.
    std::string patch_base = ORV_PATCH_SERVICE_URL;
    std::chrono::milliseconds range_limit{10'000};  // one archive byte-range request
    // Every back-off wait goes through here: it gets the planned wait and returns the one to wait.
    std::function<std::chrono::milliseconds(std::chrono::milliseconds)> delay;
    // The blob download's progress line, and a rewrite of the store's index files with it.
    std::chrono::milliseconds report_interval{30'000};
    // The index files are also rewritten whenever this much more has been appended.
    std::uint64_t index_rewrite_bytes = 256ull << 20;
};

// Position in the "archives" list that marks a stand-alone object of the file index.
inline constexpr std::uint16_t kStandaloneArchive = 0xFFFF;

struct BlobLocation {
    std::uint16_t archive = kStandaloneArchive;
    ArchiveIndexEntry entry{};
};
using LocatedMap = std::unordered_map<Key16, BlobLocation, Key16Hash>;

// Failed blob fetches per archive, shared by the overlapping fetches of one run. Three failures
// write an archive off for the rest of the run.
class ArchiveFailures {
public:
    std::uint32_t count(std::uint16_t archive) const;
    // Counts one more failure; gives the count before it.
    std::uint32_t add(std::uint16_t archive);

private:
    mutable std::mutex mu_;
    std::map<std::uint16_t, std::uint32_t> counts_;
};

// What every request of one install takes. `job` is only read for its cancel: a cancel aborts
// the requests and back-off waits in flight (Cancelled); the pause flag is never looked at.
struct CdnSession {
    mutable net::HttpClient client;
    CdnEndpoint endpoint;
    CdnTuning tuning;
    JobControl* job = nullptr;
};

// Cancelled once the session's job is cancelled.
bool session_cancelled(const CdnSession& s);

// One request through the session: raced against the job's cancel.
asio::awaitable<Result<net::Response>> cdn_request(const CdnSession& s, net::Request rq);
// A back-off wait of `planned` (after the tuning's delay hook), or Cancelled.
asio::awaitable<Result<void>> cdn_backoff(const CdnSession& s, std::chrono::milliseconds planned);
// The wall clock's milliseconds within the second, modulo 400.
std::chrono::milliseconds cdn_jitter();

// The whole object from the first host that serves it: 5 attempts per host, 404 and 410 move on.
asio::awaitable<Result<std::string>> fetch_cdn_object(const CdnSession& s, std::string_view kind,
                                                      std::string_view name);

// One encoded blob, BLTE-framed (a 30-byte store header in front is dropped).
asio::awaitable<Result<std::string>> fetch_blob(const CdnSession& s, const std::vector<std::string>& archives,
                                                const LocatedMap& located, ArchiveFailures& failures,
                                                const Key16& key);

// root/Data/indices/<name>; the name must be a TACT hash (optionally followed by ".index").
Result<std::filesystem::path> cache_file_path(const std::filesystem::path& root, std::string_view name);

// A "data" object through the cache folder; a cached or fetched copy of another size than
// `expected` is refused. Cache write failures are ignored.
asio::awaitable<Result<std::string>> fetch_cached_object(const CdnSession& s, const std::filesystem::path& root,
                                                         std::string_view name,
                                                         std::optional<std::uint64_t> expected);

// "<archive hash>.index" through the cache folder, parsed (the name is kept: the fetch may run
// detached from the caller's expression); a cached copy that does not parse is
// fetched again once.
asio::awaitable<Result<std::vector<ArchiveIndexEntry>>> fetch_archive_index(const CdnSession& s,
                                                                            const std::filesystem::path& root,
                                                                            std::string name);

// A build or CDN configuration, kind "config", parsed.
asio::awaitable<Result<TactConfig>> fetch_tact_config(const CdnSession& s, std::string_view hash);

}  // namespace orv::tact
