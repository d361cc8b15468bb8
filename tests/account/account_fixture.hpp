#pragma once
// Shared pieces of the account tests: a runtime to run coroutines on, a session store in a temporary
// folder with its own key root, and a browser that follows the provider's redirects to the listener.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "account/session_store.hpp"
#include "account/sign_in.hpp"
#include "core/log.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/oidc_provider.hpp"

namespace orv::account::testing {

using orv::testing::TempDir;

// Runs a coroutine on the runtime and waits for its value.
template <class T>
T run_on(Runtime& rt, std::function<asio::awaitable<T>()> body) {
    std::promise<T> p;
    auto f = p.get_future();
    asio::co_spawn(rt.executor(), [&]() -> asio::awaitable<void> { p.set_value(co_await body()); }, asio::detached);
    return f.get();
}

inline net::HttpClient test_client() {
    net::ClientOptions o;
    o.connect_timeout = std::chrono::milliseconds(3000);
    auto c = net::build_http_client(o);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
}

// Plays the system browser: each opened address is fetched on a thread of its own, redirects followed.
class Browser {
public:
    struct Visit {
        std::string opened;
        Result<net::Response> final = Error::msg("not yet");
    };
    ~Browser() { join(); }

    UrlOpener opener() {
        return [this](const std::string& url) -> Result<void> {
            if (fail_) return Error::msg("нет браузера");
            visit(url);
            return ok();
        };
    }
    // Records the address and, unless told only to record, fetches it on a thread of its own.
    void visit(const std::string& url) {
        std::lock_guard lk(mu_);
        std::size_t i = visits_.size();
        visits_.push_back(Visit{url});
        if (!follow_) return;
        threads_.emplace_back([this, url, i] {
            asio::io_context io;
            auto client = test_client();
            Result<net::Response> got = Error::msg("no answer");
            asio::co_spawn(io, [&]() -> asio::awaitable<void> {
                net::Request rq;
                rq.url = url;
                rq.timeout = std::chrono::seconds(10);
                got = co_await client.send(rq);
            }, asio::detached);
            io.run();
            std::lock_guard lk2(mu_);
            visits_[i].final = std::move(got);
        });
    }
    void fail_to_open() { fail_ = true; }
    // Records the address only; the test visits it itself.
    void only_record() { follow_ = false; }
    void join() {
        std::vector<std::thread> ts;
        {
            std::lock_guard lk(mu_);
            ts.swap(threads_);
        }
        for (auto& t : ts) t.join();
    }
    std::vector<Visit> visits() {
        std::lock_guard lk(mu_);
        return visits_;
    }

private:
    std::mutex mu_;
    std::atomic<bool> fail_ = false;
    bool follow_ = true;
    std::vector<Visit> visits_;
    std::vector<std::thread> threads_;
};

using LogCapture = orv::test::LogCapture;

struct AccountEnv {
    TempDir tmp{"orv-account"};
    Runtime rt{2};
    test::OidcProvider idp;
    net::HttpClient http = test_client();
    std::filesystem::path session_file = tmp.path / "data" / "orvellin-id.json";
    SessionStore store{session_file, platform::SecretProtector(tmp.path / "config")};
    Browser browser;
    std::map<std::string, std::string> vars;

    AccountEnv() { reset_env(); }
    void reset_env() {
        vars = {{"ORVELLIN_ID_ISSUER", idp.issuer()}, {"ORVELLIN_ID_CLIENT", idp.client_id()},
                {"COMPUTERNAME", "DESKTOP-1"}};
    }
    IdConfig config() const { return id_config(fixed_env(vars)); }
    Tuning fast() const {
        Tuning t;
        t.request_limit = std::chrono::seconds(5);
        t.sign_in_wait = std::chrono::seconds(10);
        t.callback_read = std::chrono::milliseconds(300);
        return t;
    }
    SignInServices services() {
        SignInServices s{http, browser.opener(), fixed_env(vars), {}, fast()};
        s.env = fixed_env(vars);
        s.os_product = [] { return platform::OsProduct{std::nullopt, "Debian GNU/Linux 12 (bookworm)"}; };
        s.tuning = fast();
        return s;
    }
};

}  // namespace orv::account::testing
