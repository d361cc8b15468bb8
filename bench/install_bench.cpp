// The upstream install against curl on a loopback nginx (driven by bench/install_bench.sh).
//   install_bench generate <www> <product> <blobs> <seed>   writes a build, prints "<build config> <cdn config> <largest blob>"
//   install_bench install <patch base> <product> <build config> <cdn config> <root> <max connections>
//                                                           prints "<seconds> <peak RSS KiB>"
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include <asio.hpp>

#include "core/job.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/tact_build.hpp"
#include "tact/install.hpp"

namespace fs = std::filesystem;
using namespace orv;

namespace {

int generate(const fs::path& www, const std::string& product, std::size_t blobs, unsigned seed) {
    std::mt19937_64 rng(seed);
    // Sizes log-uniform from 1 KiB to 1 MiB; 100 stand-alone objects and 30 loose files among them.
    std::uniform_real_distribution<double> logsize(std::log(1024.0), std::log(1024.0 * 1024.0));
    testgen::BuildSpec spec;
    spec.cdn_path = "tpr/bench";
    spec.files_per_archive = 500;
    spec.files.reserve(blobs);
    std::size_t largest = 0;
    for (std::size_t i = 0; i < blobs; ++i) {
        testgen::FileSpec f;
        const auto size = static_cast<std::size_t>(std::exp(logsize(rng)));
        f.path = "Bench/" + std::to_string(i % 17) + "/file" + std::to_string(i) + ".bin";
        f.content.resize(size);
        std::uint64_t x = rng();
        for (std::size_t k = 0; k < size; k += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(f.content.data() + k, &x, std::min<std::size_t>(8, size - k));
        }
        f.blte = {'N', true, 0};
        f.archived = i % 50 != 7;  // 100 of 5000 stand-alone
        f.loose = i % 166 == 3;    // 30 of 5000 loose
        spec.files.push_back(std::move(f));
    }
    testgen::Build b = testgen::make_build(spec);
    spec.files.clear();
    for (const auto& f : b.files) largest = std::max(largest, f.blob.size());
    b.files.clear();
    for (const auto& [path, bytes] : b.objects) {
        const fs::path p = www / path.substr(1);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::create_directories(www / product);
    std::ofstream(www / product / "cdns") << "Name!STRING:0|Path!STRING:0|Hosts!STRING:0\n"
                                          << "eu|" << spec.cdn_path << "|" << std::getenv("BENCH_HOSTS") << "\n";
    std::cout << b.build_config_hash << ' ' << b.cdn_config_hash << ' ' << largest << '\n';
    return 0;
}

int install(const std::string& base, const std::string& product, const std::string& bc, const std::string& cc,
            const fs::path& root, std::uint64_t mc) {
    Runtime rt(4);
    auto client = net::build_http_client(mc).value();
    auto job = new_job_progress();
    tact::CdnTuning tuning;
    tuning.patch_base = base;
    catalog::Source src{product, "eu", bc, cc, {}};
    const auto t0 = std::chrono::steady_clock::now();
    auto f = asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<std::string> {
            auto r = co_await tact::tact_install(root, *job, mc, client, src, *job->progress, rt.blocking_pool(),
                                                 tuning);
            co_return r.ok() ? std::string() : error_text(r.error());
        },
        asio::use_future);
    const std::string failure = f.get();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!failure.empty()) {
        std::cerr << "install failed: " << failure << '\n';
        return 1;
    }
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("%.3f %ld\n", secs, ru.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 6) return generate(argv[2], argv[3], std::stoul(argv[4]), std::stoul(argv[5]));
    if (mode == "install" && argc == 8)
        return install(argv[2], argv[3], argv[4], argv[5], argv[6], std::stoull(argv[7]));
    std::cerr << "usage: install_bench generate <www> <product> <blobs> <seed>\n"
                 "       install_bench install <patch base> <product> <build config> <cdn config> <root> <mc>\n";
    return 2;
}
