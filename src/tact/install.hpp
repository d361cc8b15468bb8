#pragma once
// The install of one build from the content network into the client's own store, with the loose
// files, the kept configuration files and .build.info.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "catalog/catalog.hpp"
#include "core/job.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "tact/cdn.hpp"
#include "tact/endpoints.hpp"

namespace orv::tact {

// The row named exactly `region` (else the first); its hosts, then those of every row, each once.
Result<CdnEndpoint> choose_cdn_endpoint(const PsvTable& table, std::string_view region);

// "{patch base}/{product}/cdns", one GET without a time limit or retry.
asio::awaitable<Result<CdnEndpoint>> fetch_cdn_endpoint(const CdnSession& s, const catalog::Source& source);

// `cancel` is read only for its cancel flag (a cancel also aborts the requests and waits in
// flight); pausing does not stop the install. Blocking file work runs on `pool`. The root and the
// source are kept by value: the run may outlive the caller's expression.
asio::awaitable<Result<void>> tact_install(std::filesystem::path root, JobControl& cancel,
                                           std::uint64_t max_connections, net::HttpClient client,
                                           catalog::Source source, JobProgress& progress,
                                           asio::thread_pool& pool, CdnTuning tuning = {});

}  // namespace orv::tact
