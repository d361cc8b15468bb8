#include "tact/install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/checks.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "runtime/runtime.hpp"
#include "tact/blte.hpp"
#include "tact/casc_build_info.hpp"
#include "tact/config.hpp"
#include "tact/download_blobs.hpp"
#include "tact/in_flight.hpp"
#include "tact/manifests.hpp"
#include "core/text.hpp"

namespace orv::tact {

namespace fs = std::filesystem;

Result<CdnEndpoint> choose_cdn_endpoint(const PsvTable& table, std::string_view region) {
    if (table.empty()) return Error::msg("CDN-эндпоинт не вернул ни одного региона");
    const auto* chosen = &table.front();
    for (const auto& row : table) {
        auto name = row.find("name");
        if (name != row.end() && name->second == region) {
            chosen = &row;
            break;
        }
    }
    CdnEndpoint ep;
    auto add_hosts = [&](const std::map<std::string, std::string>& row) {
        auto hosts = row.find("hosts");
        if (hosts == row.end()) return;
        for (auto& h : text::split_space(hosts->second))
            if (std::find(ep.hosts.begin(), ep.hosts.end(), h) == ep.hosts.end()) ep.hosts.push_back(std::move(h));
    };
    add_hosts(*chosen);
    for (const auto& row : table) add_hosts(row);
    if (ep.hosts.empty()) return Error::msg("CDN-эндпоинт не вернул ни одного хоста");
    if (auto path = chosen->find("path"); path != chosen->end()) ep.path = path->second;
    return ep;
}

asio::awaitable<Result<CdnEndpoint>> fetch_cdn_endpoint(const CdnSession& s, const catalog::Source& source) {
    net::Request rq;
    rq.url = s.tuning.patch_base + "/" + source.product + "/cdns";
    const std::string url = rq.url;
    ORV_CO_TRY(net::Response r, co_await cdn_request(s, std::move(rq)));
    if (r.status >= 400 && r.status <= 599) co_return net::status_error(r.status, url);
    co_return choose_cdn_endpoint(parse_psv_table(r.body), source.region);
}

namespace {

using KeySet = std::unordered_set<Key16, Key16Hash>;

// One pipeline run: what every step reads.
struct Run {
    const fs::path& root;
    const CdnSession& s;
    std::uint64_t max_connections;
    const catalog::Source& source;
    JobProgress& progress;
    asio::thread_pool& pool;

    bool cancelled() const { return session_cancelled(s); }
};

asio::awaitable<Result<ByteVec>> fetch_manifest(const Run& run, const TactConfig& build, Result<std::string> key,
                                                std::string_view size_key) {
    if (!key) co_return std::move(key).error();
    ORV_CO_TRY(std::string blob, co_await fetch_cached_object(run.s, run.root, *key, config_size(build, size_key)));
    co_return decode_blte(as_bytes(blob));
}

// Where each needed blob lives: archive indexes, at most max(mc, 1) at once, then the file index.
asio::awaitable<Result<LocatedMap>> locate_needed_blobs(const Run& run, const std::vector<std::string>& archives,
                                                        const TactConfig& cdn, const KeySet& needed) {
    LocatedMap located;
    std::size_t seen = 0;
    {
        const std::size_t width = std::max<std::uint64_t>(run.max_connections, 1);
        InFlight<Result<std::vector<ArchiveIndexEntry>>> fetches(co_await asio::this_coro::executor);
        std::size_t next = 0;
        auto fill = [&] {
            while (next < archives.size() && fetches.pending() < width) {
                fetches.start(next, fetch_archive_index(run.s, run.root, archives[next] + ".index"));
                ++next;
            }
        };
        fill();
        std::optional<Error> failure;
        while (fetches.pending() > 0) {
            auto [at, r] = co_await fetches.next();
            if (run.cancelled()) {
                failure = Error::cancelled();
                break;
            }
            // Every needed key has a place: what else arrives does not matter, failed or not.
            if (located.size() == needed.size()) break;
            if (!r) {
                failure = std::move(r).error();
                break;
            }
            ++seen;
            set_progress_detail_string(run.progress, fmt::format("Подготовка {}/{}", seen, archives.size()));
            if (seen % 400 == 0)
                log::info(log::kTactInstall, "индексы",
                          {log::field("seen", seen), log::field("of", archives.size()),
                           log::field("found", located.size())});
            for (const auto& e : *r)
                if (needed.contains(e.ekey)) located[e.ekey] = BlobLocation{static_cast<std::uint16_t>(at), e};
            fill();
        }
        co_await fetches.abandon();
        if (failure) co_return std::move(*failure);
    }
    if (auto fi = cdn.find("file-index"); fi != cdn.end() && !fi->second.empty()) {
        set_progress_detail(run.progress, "Подготовка: отдельные файлы");
        ORV_CO_TRY(auto entries, co_await fetch_archive_index(run.s, run.root, fi->second.front() + ".index"));
        for (const auto& e : entries)
            if (needed.contains(e.ekey) && !located.contains(e.ekey))
                located.emplace(e.ekey, BlobLocation{kStandaloneArchive, e});
    }
    log::info(log::kTactInstall, "archives scanned",
              {log::field("located", located.size()), log::field("needed", needed.size())});
    co_return located;
}

// Something, whatever it is, already stands at the target.
bool target_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

asio::awaitable<Result<void>> unpack_loose_files(const Run& run, const std::vector<LooseFile>& loose,
                                                 const std::vector<std::string>& archives, const LocatedMap& located,
                                                 ArchiveFailures& failures) {
    set_progress_detail(run.progress, "Распаковка");
    std::uint64_t failed = 0;
    for (const auto& f : loose) {
        if (run.cancelled()) co_return Error::cancelled();
        if (!located.contains(f.ekey)) continue;
        auto rel = sanitize_relative_path(f.path);
        if (!rel) co_return Error::msg(fmt::format("манифест ведёт наружу: {}", f.path));
        const fs::path target = run.root / *rel;
        if (target_exists(target)) {
            run.progress.done_files.fetch_add(1);
            continue;
        }
        auto blob = co_await fetch_blob(run.s, archives, located, failures, f.ekey);
        if (!blob) {
            if (blob.error().is_cancelled()) co_return std::move(blob).error();
            log::warn(log::kTactInstall, "loose-файл не скачался",
                      {log::field("path", f.path), log::field("error", blob.error())});
            ++failed;
            continue;
        }
        run.progress.net_bytes.fetch_add(blob->size());
        auto decoded = decode_blte(as_bytes(*blob));
        if (!decoded) {
            log::warn(log::kTactInstall, "loose-файл не раскодировался",
                      {log::field("path", f.path), log::field("error", decoded.error())});
            ++failed;
            continue;
        }
        // Through a temporary sibling: a kill mid-write never leaves a short file taken as present.
        const std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
        ORV_CO_CHECK(co_await run_blocking(run.pool, [&] { return write_file_atomic(target, bytes); }));
        run.progress.done_bytes.fetch_add(decoded->size());
        run.progress.done_files.fetch_add(1);
    }
    if (failed > 0)
        co_return Error::msg(
            fmt::format("не распаковалось файлов: {}. Прогресс сохранён — нажмите «Установить» ещё раз", failed));
    co_return ok();
}

asio::awaitable<Result<void>> store_build_configs(const Run& run) {
    set_progress_phase(run.progress, ProgressPhase::Finalizing);
    set_progress_detail(run.progress, "Завершение");
    for (const std::string* hash : {&run.source.build_config, &run.source.cdn_config}) {
        ORV_CO_TRY(std::string bytes, co_await fetch_cdn_object(run.s, "config", *hash));
        ORV_CO_CHECK(co_await run_blocking(run.pool, [&] { return store_config_file(run.root, *hash, bytes); }));
    }
    co_return ok();
}

asio::awaitable<Result<void>> install(const Run& run) {
    const auto& src = run.source;
    set_progress_phase(run.progress, ProgressPhase::Planning);
    set_progress_detail(run.progress, "Подключение к серверам раздачи");
    ORV_CO_TRY(CdnEndpoint endpoint, co_await fetch_cdn_endpoint(run.s, src));
    CdnSession session{run.s.client, std::move(endpoint), run.s.tuning, run.s.job};
    const Run r{run.root, session, run.max_connections, src, run.progress, run.pool};

    ORV_CO_TRY(TactConfig build, co_await fetch_tact_config(session, src.build_config));
    ORV_CO_TRY(TactConfig cdn, co_await fetch_tact_config(session, src.cdn_config));
    if (r.cancelled()) co_return Error::cancelled();

    set_progress_detail(r.progress, "Получение списка файлов");
    ORV_CO_TRY(ByteVec dl_bytes, co_await fetch_manifest(r, build, require_download_key(build), "download"));
    ORV_CO_TRY(DownloadManifest dl, parse_download_manifest(dl_bytes));
    const std::vector<DownloadEntry> entries = select_download_entries(dl, src.tags);
    if (r.cancelled()) co_return Error::cancelled();

    set_progress_detail(r.progress, "Подготовка сборки");
    ORV_CO_TRY(ByteVec enc_bytes, co_await fetch_manifest(r, build, require_encoding_key(build), "encoding"));
    ORV_CO_TRY(EncodingTable encoding, parse_encoding(enc_bytes));
    ORV_CO_TRY(ByteVec in_bytes, co_await fetch_manifest(r, build, require_install_key(build), "install"));
    ORV_CO_TRY(InstallManifest install_manifest, parse_install_manifest(in_bytes));
    const std::vector<LooseFile> loose = select_loose_files(install_manifest, src.tags, encoding);
    if (r.cancelled()) co_return Error::cancelled();

    std::uint64_t total = 0;
    for (const auto& e : entries) total += e.size;
    for (const auto& e : install_manifest.entries) total += e.size;
    r.progress.total_bytes.store(total);
    r.progress.total_files.store(entries.size() + loose.size());
    log::info(log::kTactInstall, "tact install planned",
              {log::field("files", r.progress.total_files.load()), log::field("bytes", total)});
    set_progress_phase(r.progress, ProgressPhase::Verifying);

    std::vector<std::string> archives;
    if (auto a = cdn.find("archives"); a != cdn.end()) archives = a->second;
    KeySet needed;
    for (const auto& e : entries) needed.insert(e.ekey);
    for (const auto& f : loose) needed.insert(f.ekey);
    ORV_CO_TRY(LocatedMap located, co_await locate_needed_blobs(r, archives, cdn, needed));

    ArchiveFailures failures;
    ORV_CO_TRY(DownloadOutcome outcome, co_await download_blobs(r.root, session, r.max_connections, archives, located,
                                                                failures, entries, r.progress, r.pool));
    if (outcome.cancelled) co_return Error::cancelled();
    if (outcome.failed > 0)
        co_return Error::msg(fmt::format("не скачалось файлов: {}. Прогресс сохранён — нажмите «Установить» ещё "
                                         "раз, загрузка продолжится с этого места",
                                         outcome.failed));

    ORV_CO_CHECK(co_await unpack_loose_files(r, loose, archives, located, failures));
    ORV_CO_CHECK(co_await store_build_configs(r));

    std::string build_name;
    if (auto bn = build.find("build-name"); bn != build.end() && !bn->second.empty()) build_name = bn->second.front();
    const std::string version = version_from_build_name(build_name);
    co_return co_await run_blocking(
        r.pool, [&] { return write_build_info(r.root, src, session.endpoint, src.tags, version); });
}

}  // namespace

asio::awaitable<Result<void>> tact_install(fs::path root, JobControl& cancel, std::uint64_t max_connections,
                                           net::HttpClient client, catalog::Source source, JobProgress& progress, asio::thread_pool& pool, CdnTuning tuning) {
    const CdnSession s{std::move(client), {}, std::move(tuning), &cancel};
    co_return co_await install(Run{root, s, max_connections, source, progress, pool});
}

}  // namespace orv::tact
