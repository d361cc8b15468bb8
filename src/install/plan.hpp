#pragma once
// The body of a job. A game with upstream coordinates goes to the content network's install; every
// other game takes the mirror road: mirrors by region, the signed manifest, the local scan, the plan
// event, the disk check, the files about to be created, and the download with the client executables
// last.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "catalog/load.hpp"
#include "core/env.hpp"
#include "core/result.hpp"
#include "download/tuning.hpp"
#include "install/job.hpp"
#include "install/manifest.hpp"
#include "install/state.hpp"
#include "net/http_client.hpp"
#include "platform/disk_space.hpp"
#include "tact/cdn.hpp"

namespace orv::install {

struct PlanTuning {
    std::chrono::milliseconds manifest_limit{10'000};   // the manifest's response head, and each piece of its body
    std::chrono::milliseconds signature_limit{8'000};   // its detached signature, whole request
};

// What the body uses of the launcher. The product fills it from App; tests bring their own hosts,
// keys, volumes and time limits.
struct PlanServices {
    net::HttpClient http;  // the shared client: the manifest, and the whole upstream road
    const catalog::CatalogSlot& catalog;
    InstallStateStore& states;
    asio::thread_pool& blocking;
    EmitFn emit;
    std::string signing_key;  // the content-signing public key; a blank one fails every check
    // The job's own client for the files, keeping up to max(n, 8) idle connections per host.
    std::function<Result<net::HttpClient>(std::uint64_t n)> build_client;
    const platform::VolumeProbe& disks;
    EnvLookup env;  // the user's region when the catalog names none
    tact::CdnTuning tact{};  // the patch service's base among them
    download::DownloadTuning download{};
    PlanTuning tuning{};
};

// The catalog's region when it is a valid code, else the user's; none when neither gives one.
std::optional<std::string> job_region(const catalog::CatalogSlot& catalog, const EnvLookup& env);

// The region's mirrors (when the code has a non-empty list) followed by the `cdn` entries not listed
// yet; otherwise `cdn` as it is.
std::vector<std::string> select_mirrors(const catalog::Game& game, const std::optional<std::string>& region);

// An absolute http(s) `manifest` unchanged; else the mirror and the path joined by exactly one "/".
std::string manifest_address(std::string_view mirror, std::string_view manifest);

// The first mirror's manifest that arrives within the time limits, is signed and reads; else the last
// mirror's error ("не удалось получить манифест" without mirrors). A manifest without entries is
// "манифест пуст" whatever mirrors are left.
asio::awaitable<Result<std::vector<ManifestEntry>>> fetch_manifest(const PlanServices& s, const catalog::Game& game,
                                                                   const std::vector<std::string>& mirrors);

// Connections of the job's download: 0 is 1, more than 64 is 64.
std::uint64_t job_connections(std::uint64_t max_connections);
// speed_limit_kib in bytes per second, 0 for none, saturating.
std::uint64_t job_speed_limit(std::uint64_t speed_limit_kib);

// The job's work; its result is the job's outcome. Returns only once every download it started has
// ended, so nothing writes into the install folder after the job has left `jobs`.
asio::awaitable<Result<void>> plan_and_download(const PlanServices& s, const JobContext& ctx);

// plan_and_download as the job task's body.
JobBody make_job_body(std::shared_ptr<const PlanServices> s);

}  // namespace orv::install
