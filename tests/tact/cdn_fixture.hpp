#pragma once
// A runtime, a client, a job and a loopback content network for the network half of the installer.
// Back-off waits are recorded and cut to nothing.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/job.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/content_network.hpp"
#include "support/tact_build.hpp"
#include "tact/cdn.hpp"

namespace orv::tact::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Collects the log of one test; text() stops the logger and gives what it wrote.
class LogCapture {
public:
    LogCapture() {
        log::LogOptions o;
        o.env = fixed_env({{"ORVELLIN_LOG", "info"}});
        handle_ = log::init_logging(dir_.path, o);
    }
    std::string text() {
        handle_.reset();
        std::string out;
        for (const auto& e : fs::directory_iterator(dir_.path)) out += orv::testing::slurp(e.path());
        return out;
    }
    // Lines holding `needle`.
    std::size_t lines_with(const std::string& needle) {
        if (text_.empty()) text_ = text();
        std::size_t n = 0;
        for (std::size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
        return n;
    }

private:
    orv::testing::TempDir dir_{"orv-tact-log"};
    std::optional<log::LogHandle> handle_;
    std::string text_;
};

class CdnTest : public ::testing::Test {
protected:
    CdnTest() : rt(4), client(net::build_http_client(net::ClientOptions{}).value()) {}

    CdnTuning tuning() {
        CdnTuning t;
        t.delay = [this](std::chrono::milliseconds d) {
            std::lock_guard lk(mu);
            waits.push_back(d);
            return std::chrono::milliseconds(0);
        };
        return t;
    }
    CdnSession session(const test::ContentNetwork& net) {
        return CdnSession{client, {{net.host(0), net.host(1)}, "tpr/test"}, tuning(), control.get()};
    }
    std::vector<std::chrono::milliseconds> recorded_waits() {
        std::lock_guard lk(mu);
        return waits;
    }

    // Started on the runtime; the future holds the value (boxed: a Result has no default).
    template <class T>
    std::future<std::optional<T>> start(asio::awaitable<T> a) {
        auto boxed = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        return asio::co_spawn(rt.executor(), boxed(std::move(a)), asio::use_future);
    }
    template <class T>
    T run(asio::awaitable<T> a) {
        return std::move(*start(std::move(a)).get());
    }

    orv::testing::TempDir dir{"orv-tact"};
    fs::path root = dir.path / "game";
    Runtime rt;
    net::HttpClient client;
    std::shared_ptr<JobControl> control = new_job_progress();
    std::mutex mu;
    std::vector<std::chrono::milliseconds> waits;
};

// The error text of a failed result, or "ok".
template <class T>
std::string text_of(const Result<T>& r) {
    return r.ok() ? std::string("ok") : error_text(r.error());
}

}  // namespace orv::tact::testing
