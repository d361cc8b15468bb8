// One launcher per user: hand-over of a second start, release before a restart, stale sockets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "shell/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace orv::shell {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    orv::testing::TempDir tmp{"orv-si"};
    std::filesystem::path dir = tmp.path;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverArgumentsAndWorkingFolder) {
    auto first = SingleInstance::acquire(dir, "com.test.app", {"app"});
    ASSERT_TRUE(first.ok() && *first);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
    std::string cwd;
    (*first)->serve([&](std::vector<std::string> a, std::string c) {
        std::lock_guard lk(m);
        got = std::move(a);
        cwd = std::move(c);
        cv.notify_all();
    });
    auto second = SingleInstance::acquire(dir, "com.test.app", {"app", "--flag", "путь с пробелом"});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->get(), nullptr);  // handed over
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return !got.empty(); }));
    EXPECT_EQ(got, (std::vector<std::string>{"app", "--flag", "путь с пробелом"}));
    EXPECT_EQ(cwd, std::filesystem::current_path().string());
}

TEST_F(SingleInstanceTest, ReleaseLetsTheNextStartOwnAndStaleSocketIsReplaced) {
    auto first = SingleInstance::acquire(dir, "com.test.app", {});
    ASSERT_TRUE(first.ok() && *first);
    (*first)->release();
    auto next = SingleInstance::acquire(dir, "com.test.app", {});
    ASSERT_TRUE(next.ok());
    EXPECT_NE(next->get(), nullptr);
    next->reset();
    // A socket file left by a crashed run: no lock holder, so the new start owns and rebinds.
    std::ofstream(dir / "com.test.app.sock") << "stale";
    auto after = SingleInstance::acquire(dir, "com.test.app", {});
    ASSERT_TRUE(after.ok());
    EXPECT_NE(after->get(), nullptr);
}

}  // namespace
}  // namespace orv::shell

#include "shell/headless/headless.hpp"

namespace orv::shell {
namespace {

// A restart must drop the lock before the new process starts, or that process would hand over to
// the dying one and exit.
TEST_F(SingleInstanceTest, RestartReleasesTheLockFirst) {
    headless::Harness h;
    AppContext ctx;
    ctx.identifier = "com.test.app";
    bool lock_free_at_restart = false;
    Builder b(std::move(ctx));
    b.single_instance({dir, nullptr});
    b.setup([&](AppHandle& app) -> Result<void> {
        app.on_exit([&] {
            // Still held while the exit hooks run.
            auto probe = SingleInstance::acquire(dir, "com.test.app", {});
            EXPECT_TRUE(probe.ok() && !*probe);
        });
        app.restart();
        auto probe = SingleInstance::acquire(dir, "com.test.app", {});
        lock_free_at_restart = probe.ok() && *probe;
        return ok();
    });
    EXPECT_EQ(b.run(h.backend()), 0);
    EXPECT_TRUE(h.restart_called());
    EXPECT_TRUE(lock_free_at_restart);
}

}  // namespace
}  // namespace orv::shell
