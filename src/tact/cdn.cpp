#include "tact/cdn.hpp"

#include <fmt/format.h>

#include <fstream>

#include "core/cancel.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "tact/archive_index.hpp"

namespace orv::tact {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::uint32_t ArchiveFailures::count(std::uint16_t archive) const {
    std::lock_guard lk(mu_);
    auto it = counts_.find(archive);
    return it == counts_.end() ? 0 : it->second;
}

std::uint32_t ArchiveFailures::add(std::uint16_t archive) {
    std::lock_guard lk(mu_);
    return counts_[archive]++;
}

bool session_cancelled(const CdnSession& s) { return s.job && s.job->cancelled.load(); }

asio::awaitable<Result<net::Response>> cdn_request(const CdnSession& s, net::Request rq) {
    if (!s.job) co_return co_await s.client.send(std::move(rq));
    co_return co_await or_cancelled(*s.job, s.client.send(std::move(rq)));
}

asio::awaitable<Result<void>> cdn_backoff(const CdnSession& s, milliseconds planned) {
    const milliseconds d = s.tuning.delay ? s.tuning.delay(planned) : planned;
    if (s.job) co_return co_await sleep_or_cancelled(*s.job, d);
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
    co_return ok();
}

milliseconds cdn_jitter() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<milliseconds>(since).count();
    return milliseconds(ms < 0 ? 0 : (ms % 1000) % 400);
}

namespace {

bool is_error_status(long status) { return status >= 400 && status <= 599; }

net::Request get(std::string url) {
    net::Request rq;
    rq.url = std::move(url);
    return rq;
}

}  // namespace

asio::awaitable<Result<std::string>> fetch_cdn_object(const CdnSession& s, std::string_view kind,
                                                      std::string_view name) {
    std::optional<Error> last;
    for (const auto& host : s.endpoint.hosts) {
        ORV_CO_TRY(std::string url, cdn_object_url(s.endpoint, host, kind, name));
        for (unsigned n = 0; n < 5; ++n) {
            if (n >= 1) {
                ORV_CO_CHECK(co_await cdn_backoff(s, milliseconds(1000 << std::min(n, 4u)) + cdn_jitter()));
                log::warn(log::kTact, "повтор запроса к CDN", {log::field("object", name), log::field("attempt", n)});
            }
            auto r = co_await cdn_request(s, get(url));
            if (!r) {
                if (r.error().is_cancelled()) co_return std::move(r).error();
                last = std::move(r).error();
                continue;
            }
            if (is_error_status(r->status)) {
                last = net::status_error(r->status, url);
                if (r->status == 404 || r->status == 410) break;
                continue;
            }
            co_return std::move(r->body);
        }
    }
    if (last) co_return std::move(*last);
    co_return Error::msg(fmt::format("не удалось получить {}/{}", kind, name));
}

namespace {

// One archive's byte range over every host: 2 attempts per host, a 4xx moves on at once.
asio::awaitable<Result<std::string>> fetch_slice(const CdnSession& s, const std::string& archive,
                                                 const ArchiveIndexEntry& entry) {
    // A zero-length range cannot be asked for: "bytes=o-(o-1)" is malformed, and at offset 0
    // the end wraps so the request would ask for the whole archive.
    if (entry.size == 0) co_return Error::msg(fmt::format("не удалось получить срез {}", archive));
    const std::uint64_t end = std::uint64_t{entry.offset} + entry.size - 1;
    std::optional<Error> last;
    for (const auto& host : s.endpoint.hosts) {
        ORV_CO_TRY(std::string url, cdn_object_url(s.endpoint, host, "data", archive));
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt == 1) ORV_CO_CHECK(co_await cdn_backoff(s, milliseconds(2000) + cdn_jitter()));
            net::Request rq = get(url);
            rq.headers.emplace_back("Range", fmt::format("bytes={}-{}", entry.offset, end));
            rq.timeout = s.tuning.range_limit;
            auto r = co_await cdn_request(s, std::move(rq));
            if (!r) {
                if (r.error().is_cancelled()) co_return std::move(r).error();
                last = std::move(r).error();
                continue;
            }
            if (r->status >= 400 && r->status <= 499) {
                last = net::status_error(r->status, url);
                break;
            }
            if (r->status >= 500 && r->status <= 599) {
                last = net::status_error(r->status, url);
                continue;
            }
            if (r->body.size() != entry.size) {
                last = Error::msg("CDN не уважает Range");
                continue;
            }
            co_return std::move(r->body);
        }
    }
    if (last) co_return std::move(*last);
    co_return Error::msg(fmt::format("не удалось получить срез {}", archive));
}

Result<std::string> strip_to_blte(std::string blob) {
    if (blob.size() >= 4 && blob.compare(0, 4, "BLTE") == 0) return blob;
    if (blob.size() >= 34 && blob.compare(30, 4, "BLTE") == 0) return blob.substr(30);
    return Error::msg("CASC: в блобе нет BLTE");
}

}  // namespace

asio::awaitable<Result<std::string>> fetch_blob(const CdnSession& s, const std::vector<std::string>& archives,
                                                const LocatedMap& located, ArchiveFailures& failures,
                                                const Key16& key) {
    auto it = located.find(key);
    if (it == located.end() || it->second.archive == kStandaloneArchive) {
        ORV_CO_TRY(std::string blob, co_await fetch_cdn_object(s, "data", to_hex(key)));
        co_return strip_to_blte(std::move(blob));
    }
    const BlobLocation& at = it->second;
    if (failures.count(at.archive) >= 3) co_return Error::msg("архив недоступен, пропущен");
    if (at.archive >= archives.size()) co_return Error::msg("индекс архива вне списка");
    const std::string& name = archives[at.archive];
    auto r = co_await fetch_slice(s, name, at.entry);
    if (!r) {
        // A cancel says nothing about the archive.
        if (!r.error().is_cancelled() && failures.add(at.archive) == 2)
            log::warn(log::kTactInstall, "архив списан, его файлы пропускаем", {log::field("archive", name)});
        co_return std::move(r).error();
    }
    co_return strip_to_blte(std::move(r).value());
}

// ---------------------------------------------------------------------------------------------
// the cache folder; file access kept here so that it can move onto the platform file layer

namespace {

std::optional<std::string> read_cache(const fs::path& p) {
    auto r = read_file(p);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

void remove_cache(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

bool write_whole(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// Through the ".part" sibling, so that a kill never leaves a short file under the real name.
void store_cache(const fs::path& p, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) return;
    fs::path tmp = p;
    tmp.replace_extension("part");
    if (!write_whole(tmp, bytes)) return;
    fs::rename(tmp, p, ec);
}

}  // namespace

Result<fs::path> cache_file_path(const fs::path& root, std::string_view name) {
    // The name comes from a configuration file: it must not name anything outside the folder.
    ORV_CHECK(check_tact_name(name));
    return root / "Data" / "indices" / std::string(name);
}

asio::awaitable<Result<std::string>> fetch_cached_object(const CdnSession& s, const fs::path& root,
                                                         std::string_view name,
                                                         std::optional<std::uint64_t> expected) {
    ORV_CO_TRY(fs::path file, cache_file_path(root, name));
    if (auto cached = read_cache(file)) {
        if (!expected || cached->size() == *expected) co_return std::move(*cached);
        log::warn(log::kTactInstall, "кеш повреждён, качаем заново",
                  {log::field("name", name), log::field("got", cached->size()), log::field("want", *expected)});
        remove_cache(file);
    }
    ORV_CO_TRY(std::string bytes, co_await fetch_cdn_object(s, "data", name));
    if (expected && bytes.size() != *expected)
        co_return Error::msg(fmt::format("таблица {}: пришло {} байт вместо {}", name, bytes.size(), *expected));
    store_cache(file, bytes);
    co_return bytes;
}

asio::awaitable<Result<std::vector<ArchiveIndexEntry>>> fetch_archive_index(const CdnSession& s,
                                                                            const fs::path& root,
                                                                            std::string name) {
    ORV_CO_TRY(std::string bytes, co_await fetch_cached_object(s, root, name, std::nullopt));
    auto parsed = parse_archive_index(as_bytes(bytes));
    if (parsed) co_return parsed;
    log::warn(log::kTactInstall, "индекс не разобран, качаем заново",
              {log::field("name", name), log::field("error", parsed.error())});
    ORV_CO_TRY(fs::path file, cache_file_path(root, name));
    remove_cache(file);
    ORV_CO_TRY(std::string again, co_await fetch_cdn_object(s, "data", name));
    auto second = parse_archive_index(as_bytes(again));
    if (second) write_whole(file, again);
    co_return second;
}

asio::awaitable<Result<TactConfig>> fetch_tact_config(const CdnSession& s, std::string_view hash) {
    ORV_CO_TRY(std::string bytes, co_await fetch_cdn_object(s, "config", hash));
    co_return parse_tact_config(as_bytes(bytes));
}

}  // namespace orv::tact
