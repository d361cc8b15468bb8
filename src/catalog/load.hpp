#pragma once
// The signed catalog load with its fallback, the App slot that holds the result, and game lookup.
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "catalog/builtin.hpp"
#include "catalog/catalog.hpp"
#include "catalog/signature.hpp"
#include "core/env.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace orv::catalog {

inline constexpr const char* kCatalogUrlEnv = "ORVELLIN_CATALOG_URL";

struct CatalogTuning {
    std::chrono::milliseconds request_timeout{8'000};    // the catalog document, whole request
    std::chrono::milliseconds signature_timeout{8'000};  // its detached signature, whole request
};

// What one load uses. The defaults are the product's built-in settings; tests bring their own.
struct CatalogContext {
    EnvLookup env = process_env();
    std::vector<std::string> builtin_urls = builtin_catalog_urls();
    std::string signing_key = std::string(content_signing_key());
    CatalogTuning tuning{};
};

// The `catalog` field of App: none until the first load, then always a whole catalog.
// Readers copy what they need under the read lock; the write lock only swaps the pointer.
class CatalogSlot {
public:
    std::shared_ptr<const Catalog> get() const {
        std::shared_lock lock(mu_);
        return value_;
    }
    void replace(std::shared_ptr<const Catalog> next) {
        {
            std::unique_lock lock(mu_);
            value_.swap(next);
        }
        // The previous catalog is released here, outside the lock.
    }
    // Runs `f(const Catalog*)` under the read lock (nullptr before the first load).
    template <class F>
    auto read(F&& f) const {
        std::shared_lock lock(mu_);
        return f(static_cast<const Catalog*>(value_.get()));
    }

private:
    mutable std::shared_mutex mu_;
    std::shared_ptr<const Catalog> value_;
};

// ORVELLIN_CATALOG_URL when set, valid UTF-8 and not blank (used as given), else the built-in list.
std::vector<std::string> catalog_urls(const EnvLookup& env, const std::vector<std::string>& builtin);
std::vector<std::string> catalog_urls();

// The body of a signed document: a GET limited to `limit` as a whole; a status from 400 to 599 is an error.
asio::awaitable<Result<std::string>> get_document(net::HttpClient& client, const std::string& url,
                                                  std::chrono::milliseconds limit);

// The detached signature beside a document: its body as text (invalid UTF-8 replaced).
asio::awaitable<Result<std::string>> fetch_signature(net::HttpClient& client, std::string_view document_url,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(8));

// One address: policy, fetch, signature, parse, address checks of every game, hidden games dropped.
asio::awaitable<Result<Catalog>> fetch_catalog_at(net::HttpClient& client, const std::string& url,
                                                  const CatalogContext& ctx = {});

struct RemoteCatalog {
    Catalog catalog;
    std::string url;
};
// Every address in order; the first accepted catalog, or the last error.
asio::awaitable<Result<RemoteCatalog>> fetch_remote_catalog(net::HttpClient& client, const CatalogContext& ctx = {});

// The body of get_catalog: never fails; stores a copy in `slot` and returns the catalog to answer
// (serialise it with catalog_reply).
asio::awaitable<Catalog> load_catalog(net::HttpClient& client, CatalogSlot& slot, const CatalogContext& ctx = {});

// A copy of the first game with exactly this id.
Result<Game> find_game(const CatalogSlot& slot, std::string_view id);

}  // namespace orv::catalog
