#pragma once
// A runtime, a client and loopback mirrors for engine tests, with short time limits.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <fstream>
#include <future>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/job.hpp"
#include "core/log.hpp"
#include "download/downloader.hpp"
#include "download/engine.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/http_server.hpp"
#include "support/run.hpp"
#include "temp_dir.hpp"

namespace orv::download::testing {

inline DownloadTuning fast_tuning() {
    DownloadTuning t;
    t.backoff_base = std::chrono::milliseconds(5);
    t.read_limit = std::chrono::milliseconds(400);
    t.head_limit = std::chrono::milliseconds(400);
    t.checkpoint_interval = std::chrono::milliseconds(100);
    return t;
}

// The log lines written while it lives, for tests that check what the engine reports.
class LogCapture {
public:
    LogCapture() {
        log::LogOptions opts;
        opts.env = fixed_env({});
        handle_ = log::init_logging(dir_.path() / "logs", opts);
        EXPECT_TRUE(handle_.has_value());
    }
    // Stops logging and gives every line written, in order.
    std::vector<std::string> lines() {
        handle_.reset();
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(dir_.path() / "logs", ec)) {
            std::ifstream in(f.path());
            for (std::string l; std::getline(in, l);) out.push_back(l);
        }
        return out;
    }
    // The lines holding `text`.
    std::vector<std::string> lines_with(std::string_view text) {
        std::vector<std::string> out;
        for (auto& l : lines())
            if (l.find(text) != std::string::npos) out.push_back(std::move(l));
        return out;
    }

private:
    TempDir dir_;
    std::optional<log::LogHandle> handle_;
};

class EngineTest : public ::testing::Test {
protected:
    EngineTest() : rt(4), client(net::build_http_client(net::ClientOptions{}).value()) {}

    std::shared_ptr<Downloader> downloader(std::vector<std::string> mirrors, std::uint64_t connections = 8,
                                           std::uint64_t bytes_per_sec = 0, DownloadTuning tuning = fast_tuning()) {
        return std::make_shared<Downloader>(client, std::move(mirrors), dir.path() / "game", control->progress,
                                            connections, bytes_per_sec, rt.blocking_pool(), tuning, 4);
    }

    // Runs a coroutine on the runtime and waits for its value.
    template <class T>
    T run(asio::awaitable<T> a) {
        return ::orv::testing::run_on(rt.executor(), std::move(a));
    }
    template <class T>
    std::future<T> start(asio::awaitable<T> a) {
        return asio::co_spawn(rt.executor(), std::move(a), asio::use_future);
    }

    // A manifest entry for `data` served at `path`.
    static ManifestEntry entry_for(const std::string& path, const std::string& data) {
        ManifestEntry e;
        e.path = path;
        e.size = data.size();
        e.sha256 = sha256_hex(data);
        return e;
    }

    // The Range headers a server saw for `path`, in arrival order.
    static std::vector<std::string> ranges(const test::HttpServer& s, const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : s.requests())
            if (r.path == path) out.push_back(r.range().value_or(""));
        return out;
    }

    TempDir dir;
    Runtime rt;
    net::HttpClient client;
    std::shared_ptr<JobControl> control = new_job_progress();
};

}  // namespace orv::download::testing
