// Drives the download engine, the hasher and the extractor on given data, for download_bench.sh.
//   download_bench fetch MIRROR LIST OUT_DIR [CONNECTIONS] [LIMIT_KIB]   (LIST: "path size sha256" lines)
//   download_bench hash FILE
//   download_bench extract ZIP OUT_DIR
//   download_bench flush OUT_DIR COUNT KIB none|fdatasync|syncfs   (COUNT files written on 16 threads, then
//                                                                  flushed each, or the file system once)
// Prints one line: "seconds=S bytes=B".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <fmt/format.h>

#include "core/job.hpp"
#include "download/engine.hpp"
#include "download/extract.hpp"
#include "download/hash.hpp"
#include "platform/file.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task_group.hpp"

using namespace orv;
using namespace orv::download;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

asio::awaitable<std::optional<Error>> one(std::shared_ptr<Downloader> d, ManifestEntry e,
                                          std::shared_ptr<JobControl> c, std::shared_ptr<PendingStamps> s,
                                          std::shared_ptr<AsyncSemaphore> slots) {
    auto permit = co_await slots->acquire();
    auto [path, r] = co_await download_file(d, std::move(e), c, s);
    if (!r.ok()) co_return Error::msg(path + ": " + error_text(r.error()));
    co_return std::nullopt;
}

// Like the job's planner: at most twice the connection count of files at once, largest first.
asio::awaitable<std::optional<Error>> fetch_all(std::shared_ptr<Downloader> d, std::vector<ManifestEntry> entries,
                                                std::shared_ptr<JobControl> c, std::uint64_t connections) {
    auto slots = std::make_shared<AsyncSemaphore>(2 * connections);
    auto stamps = std::make_shared<PendingStamps>();
    TaskGroup<Error> group(co_await asio::this_coro::executor,
                           [](std::exception_ptr) { return Error::msg("task failed"); });
    for (auto& e : entries) group.spawn(one(d, std::move(e), c, stamps, slots));
    co_return co_await group.join();
}

int fetch(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string mirror = argv[2];
    std::ifstream list(argv[3]);
    const std::filesystem::path out = argv[4];
    const std::uint64_t connections = argc > 5 ? std::stoull(argv[5]) : 16;
    const std::uint64_t limit = argc > 6 ? std::stoull(argv[6]) * 1024 : 0;
    std::vector<ManifestEntry> entries;
    std::uint64_t total = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream in(line);
        ManifestEntry e;
        if (!(in >> e.path >> e.size >> e.sha256)) continue;
        total += e.size;
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
    Runtime rt;
    auto client = net::build_http_client(connections);
    if (!client.ok()) {
        std::cerr << error_text(client.error()) << "\n";
        return 1;
    }
    auto control = new_job_progress();
    auto d = new_downloader(std::move(client).value(), {mirror}, out, control->progress, connections, limit,
                            rt.blocking_pool());
    const double t0 = now_s();
    auto err = asio::co_spawn(rt.executor(), fetch_all(d, std::move(entries), control, connections), asio::use_future)
                   .get();
    const double secs = now_s() - t0;
    rt.stop_and_join();
    if (err) {
        std::cerr << error_text(*err) << "\n";
        return 1;
    }
    std::printf("seconds=%.3f bytes=%llu\n", secs, static_cast<unsigned long long>(total));
    return 0;
}

int hash(char** argv) {
    const double t0 = now_s();
    auto r = hash_file(argv[2], {});
    if (!r.ok() || !r->has_value()) return 1;
    std::printf("seconds=%.3f bytes=%llu digest=%s\n", now_s() - t0,
                static_cast<unsigned long long>(std::filesystem::file_size(argv[2])), (*r)->c_str());
    return 0;
}

int extract(char** argv) {
    std::filesystem::create_directories(argv[3]);
    const double t0 = now_s();
    auto r = extract_archive(argv[2], argv[3], {});
    if (!r.ok()) {
        std::cerr << error_text(r.error()) << "\n";
        return 1;
    }
    std::printf("seconds=%.3f\n", now_s() - t0);
    return 0;
}

}  // namespace

// What placing costs under each way of getting the placed files to the disk.
int flush(char** argv) {
    const std::filesystem::path out = argv[2];
    const std::size_t count = std::stoull(argv[3]);
    const std::size_t len = std::stoull(argv[4]) * 1024;
    const std::string how = argv[5];
    std::filesystem::create_directories(out);
    std::string data(len, '\0');
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    const double t0 = now_s();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) {
                // fmt, not "f" + to_string: GCC 12 at -O3 warns falsely (-Wrestrict) on that concatenation
                auto f = platform::File::open(out / fmt::format("f{}", i), platform::OpenOptions::replacing());
                if (!f || !f->write_all(data.data(), data.size()) || (how == "fdatasync" && !f->flush_data()))
                    failed = true;
            }
        });
    for (auto& t : threads) t.join();
    if (how == "syncfs" && !platform::sync_file_system(out)) failed = true;
    if (failed) return 1;
    std::printf("seconds=%.3f bytes=%llu\n", now_s() - t0, static_cast<unsigned long long>(count * len));
    return 0;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "flush" && argc > 5) return flush(argv);
    if (mode == "fetch") return fetch(argc, argv);
    if (mode == "hash" && argc > 2) return hash(argv);
    if (mode == "extract" && argc > 3) return extract(argv);
    std::fprintf(stderr, "usage: download_bench fetch|hash|extract ...\n");
    return 2;
}
