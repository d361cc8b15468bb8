// Install-job figures: rescanning a stamped install, repair hashing, flushing the install state.
//   install_scan_bench rescan <dir> <files>         ms per scan of <files> stamped files (update mode)
//   install_scan_bench repair <dir> <files> <mib>   MB/s hashing every file (repair mode)
//   install_scan_bench flush <dir> <files>          ms and bytes of one flush of <files> pending stamps
// Files are made on the first run and reused; the script compares with find and sha256sum.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/hex.hpp"
#include "download/engine.hpp"
#include "install/scan.hpp"
#include "install/state.hpp"

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

std::string sha256_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return to_hex(std::span<const std::uint8_t>(md, len));
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// <files> files of <bytes> each under <dir>, spread over 64 folders; their entries and stamps.
void make_install(const fs::path& dir, int files, std::size_t bytes, std::vector<download::ManifestEntry>& entries,
                  install::InstallState& state) {
    std::mt19937_64 rng(7);
    std::string data(bytes, '\0');
    for (int i = 0; i < files; ++i) {
        const std::string rel = fmt::format("d{:02}/file{:06}.bin", i % 64, i);
        const fs::path p = dir / rel;
        for (std::size_t j = 0; j < bytes; j += 8) {
            std::uint64_t x = rng();
            std::memcpy(data.data() + j, &x, std::min<std::size_t>(8, bytes - j));
        }
        if (!fs::exists(p) || fs::file_size(p) != bytes) {
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
        }
        download::ManifestEntry e;
        e.path = rel;
        e.sha256 = sha256_hex(data);
        e.size = bytes;
        state.files[rel] = *download::stamp_from_metadata(download::file_metadata(p), e.sha256);
        entries.push_back(std::move(e));
    }
}

int usage() {
    std::fprintf(stderr, "usage: install_scan_bench rescan|repair|flush <dir> <files> [mib]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string mode = argv[1];
    const fs::path dir = argv[2];
    const int files = std::atoi(argv[3]);
    fs::create_directories(dir);

    if (mode == "rescan" || mode == "repair") {
        const bool repair = mode == "repair";
        const std::size_t bytes = repair ? static_cast<std::size_t>(argc > 4 ? std::atoi(argv[4]) : 64) << 20 : 4096;
        std::vector<download::ManifestEntry> entries;
        install::InstallState state;
        make_install(dir, files, bytes, entries, state);
        install::ScanInput in{entries, dir, state, repair, install::default_hasher()};
        double best = 1e300;
        for (int run = 0; run < (repair ? 3 : 10); ++run) {
            auto job = new_job_progress();
            auto t = Clock::now();
            auto scan = install::scan_local_files_blocking(in, *job);
            best = std::min(best, ms_since(t));
            if (!scan.ok() || !scan->up_to_date) {
                std::fprintf(stderr, "scan did not find the install up to date\n");
                return 1;
            }
        }
        if (repair)
            std::printf("repair_mb_s %.1f\n", static_cast<double>(bytes) * files / 1e6 / (best / 1e3));
        else
            std::printf("rescan_ms %.2f\n", best);
        return 0;
    }
    if (mode == "flush") {
        double best = 1e300;
        for (int run = 0; run < 5; ++run) {
            install::InstallStateStore store;  // a new run: nothing cached
            store.dir = dir;
            fs::remove(dir / "bench.json");
            download::PendingStamps pending;
            for (int i = 0; i < files; ++i)
                pending.insert_file(fmt::format("Data/d{:02}/file{:06}.bin", i % 64, i),
                                    {static_cast<std::uint64_t>(i) * 4096, 1'700'000'000'000u + static_cast<std::uint64_t>(i), std::string(64, 'a')});
            auto t = Clock::now();
            install::flush_install_progress(store, "bench", pending, dir);
            best = std::min(best, ms_since(t));
        }
        std::printf("flush_ms %.1f\nflush_bytes %ju\n", best, static_cast<std::uintmax_t>(fs::file_size(dir / "bench.json")));
        return 0;
    }
    return usage();
}
