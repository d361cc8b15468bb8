// Job commands and the job task, with a stand-in body in place of the download.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "install/job.hpp"
#include "install/events.hpp"
#include "runtime/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace orv::install {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// The system's sleep inhibitor as the job sees it: counts requests and the holds still alive.
struct FakeKeepAwake : platform::KeepAwake {
    mutable std::atomic<int> requests{0};
    mutable std::atomic<int> live{0};
    bool refuse = false;

    struct Hold : platform::AwakeHold {
        explicit Hold(std::atomic<int>& n) : live(n) { ++live; }
        ~Hold() override { --live; }
        std::atomic<int>& live;
    };
    Result<std::unique_ptr<platform::AwakeHold>> hold() const override {
        ++requests;
        if (refuse) return Error::msg("inhibitor refused: Access denied");
        return std::unique_ptr<platform::AwakeHold>(std::make_unique<Hold>(live));
    }
};

struct Events : orv::testing::EventLog {
    std::vector<bool> busy_at_finish;
    std::vector<int> holds_at_finish;

    json wait_finished() { return EventLog::wait_finished(20s); }
};

class Jobs : public ::testing::Test {
protected:
    Jobs() {
        states.dir = tmp.path / "state";
        std::filesystem::create_directories(states.dir);
        catalog::Catalog c;
        catalog::Game g;
        g.id = "duskfall";
        g.version = "1.0";
        c.games.push_back(g);
        slot.replace(std::make_shared<const catalog::Catalog>(c));
    }

    JobServices services(JobBody body) {
        JobServices s{states,
                           jobs,
                           settings,
                           tmp.path / "settings.json",
                           slot,
                           rt.executor(),
                           [this](const std::string& e, const json& p) {
                               std::lock_guard lk(events.mu);
                               if (e == "download://finished") {
                                   events.busy_at_finish.push_back(jobs.find("duskfall") != nullptr);
                                   events.holds_at_finish.push_back(awake.live);
                               }
                               events.all.emplace_back(e, p);
                               events.cv.notify_all();
                           },
                           std::move(body),
                           nullptr,
                           5ms};
        s.keep_awake = &awake;
        return s;
    }

    Result<json> start(JobBody body, std::optional<std::filesystem::path> folder, JobMode mode = JobMode::Install) {
        return testing::run_on(rt.executor(), start_job(services(std::move(body)), StartArgs{"duskfall", mode, folder}));
    }

    testing::TempDir tmp{"orv-job"};
    Runtime rt{2};
    InstallStateStore states;
    JobsMap jobs;
    SharedSettings settings;
    catalog::CatalogSlot slot;
    FakeKeepAwake awake;
    Events events;
};

TEST(JobMode, OnlyTheThreeExactTexts) {
    EXPECT_EQ(parse_job_mode("install"), JobMode::Install);
    EXPECT_EQ(parse_job_mode("update"), JobMode::Update);
    EXPECT_EQ(parse_job_mode("repair"), JobMode::Repair);
    for (const char* bad : {"Repair", "INSTALL", "", "install ", "verify"}) EXPECT_FALSE(parse_job_mode(bad)) << bad;
}

TEST_F(Jobs, OverlappingStartIsRefusedAndLeavesTheRunningJobAlone) {
    std::atomic<bool> release{false};
    auto folder = tmp.path / "games" / "a";
    auto r = start(
        [&](const JobContext&) -> asio::awaitable<Result<void>> {
            while (!release) co_await sleep_for(5ms);
            co_return ok();
        },
        folder);
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    EXPECT_TRUE(r->is_null());
    auto running = jobs.find("duskfall");
    ASSERT_TRUE(running);

    auto other = tmp.path / "games" / "b";
    auto second = start([](const JobContext&) -> asio::awaitable<Result<void>> { co_return ok(); }, other,
                        JobMode::Repair);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(user_message(second.error()), "загрузка уже идёт");
    EXPECT_EQ(jobs.find("duskfall"), running);
    EXPECT_EQ(install_path_of(settings, "duskfall"), folder) << "the loser must not re-record the folder";
    EXPECT_FALSE(std::filesystem::exists(other));

    release = true;
    auto fin = events.wait_finished();
    EXPECT_EQ(fin, (json{{"gameId", "duskfall"}, {"ok", true}, {"cancelled", false}, {"message", ""},
                         {"elapsedSecs", 0}, {"bytes", 0}}));
    ASSERT_EQ(events.busy_at_finish.size(), 1u);
    EXPECT_FALSE(events.busy_at_finish[0]) << "the job leaves jobs before it reports";
    auto st = load_install_state(states, "duskfall");
    EXPECT_TRUE(st.installed);
    EXPECT_EQ(st.version, "1.0");
    EXPECT_EQ(st.install_path, folder);
    auto progress = events.of("download://progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["phase"], "done");
}

TEST_F(Jobs, NoFolderChosenCreatesNothingAndLeavesNoClaim) {
    auto r = start([](const JobContext&) -> asio::awaitable<Result<void>> { co_return ok(); }, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_message(r.error()), "папка установки не выбрана");
    EXPECT_EQ(jobs.size(), 0u);
    EXPECT_TRUE(events.of("download://finished").empty());
}

TEST_F(Jobs, EveryOutcomeLeavesJobsAndReports) {
    struct Case {
        const char* name;
        JobBody body;
        bool ok, cancelled;
        std::string message, phase;
    };
    std::vector<Case> cases = {
        {"cancelled", [](const JobContext&) -> asio::awaitable<Result<void>> { co_return Error::cancelled(); },
         false, true, "Отменено", "cancelled"},
        {"failed", [](const JobContext&) -> asio::awaitable<Result<void>> { co_return Error::msg("манифест пуст"); },
         false, false, "манифест пуст", "failed"},
        {"thrown",
         [](const JobContext&) -> asio::awaitable<Result<void>> {
             throw std::runtime_error("boom");
             co_return ok();
         },
         false, false, "внутренняя ошибка: boom", "failed"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lk(events.mu);
            events.all.clear();
            events.busy_at_finish.clear();
        }
        ASSERT_TRUE(start(c.body, tmp.path / "g").ok());
        auto fin = events.wait_finished();
        EXPECT_EQ(fin["ok"], c.ok);
        EXPECT_EQ(fin["cancelled"], c.cancelled);
        EXPECT_EQ(fin["message"], c.message);
        EXPECT_EQ(events.of("download://progress").back()["phase"], c.phase);
        EXPECT_FALSE(load_install_state(states, "duskfall").installed);
        EXPECT_EQ(jobs.size(), 0u);
    }
}

TEST_F(Jobs, CancelWhilePausedEndsTheJobWithPauseStillReported) {
    auto r = start(
        [](const JobContext& ctx) -> asio::awaitable<Result<void>> {
            for (;;) {
                ORV_CO_CHECK(co_await ctx.job->wait_if_paused());
                co_await sleep_for(2ms);
            }
        },
        tmp.path / "g");
    ASSERT_TRUE(r.ok());
    auto job = jobs.find("duskfall");
    ASSERT_TRUE(job);
    job->set_paused(true);
    std::this_thread::sleep_for(30ms);
    job->cancel();
    auto fin = events.wait_finished();
    EXPECT_EQ(fin["message"], "Отменено");
    auto last = events.of("download://progress").back();
    EXPECT_EQ(last["phase"], "cancelled");
    EXPECT_EQ(last["paused"], true);
}

// The hold lasts from the job's start until before its report; without the setting it is never asked for.
TEST_F(Jobs, KeepAwakeHoldsForTheJobOnlyWhenWanted) {
    struct Case {
        const char* name;
        bool keep_awake, refuse;
        int requests, held_in_body;
    } cases[] = {
        {"wanted", true, false, 1, 1},
        {"not wanted", false, false, 0, 0},
        {"system refuses", true, true, 1, 0},
    };
    test::LogCapture logs(tmp.path / "logs");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        awake.requests = 0;
        awake.refuse = c.refuse;
        settings.value.keep_awake = c.keep_awake;
        {
            std::lock_guard lk(events.mu);
            events.all.clear();
            events.holds_at_finish.clear();
        }
        std::atomic<int> held_in_body{-1};
        ASSERT_TRUE(start(
                        [&](const JobContext&) -> asio::awaitable<Result<void>> {
                            // The thread asks on its own: wait until it has its answer.
                            for (int i = 0; i < 4000 && !(awake.requests == c.requests && awake.live == c.held_in_body);
                                 ++i)
                                co_await sleep_for(5ms);
                            held_in_body = awake.live.load();
                            co_return ok();
                        },
                        tmp.path / "g")
                        .ok());
        auto fin = events.wait_finished();
        EXPECT_EQ(fin["ok"], true) << "the job goes on whatever the system says";
        EXPECT_EQ(awake.requests, c.requests);
        EXPECT_EQ(held_in_body, c.held_in_body);
        ASSERT_EQ(events.holds_at_finish.size(), 1u);
        EXPECT_EQ(events.holds_at_finish[0], 0) << "released before the report";
    }
    EXPECT_EQ(logs.count("keep-awake unavailable"), 1u);
    EXPECT_EQ(logs.count("Access denied"), 1u);
}

// The ticker writes the engine's stamps on its 25th tick, and only when stamps wait.
TEST_F(Jobs, TwentyFifthTickFlushesOnlyPendingStamps) {
    std::atomic<bool> stamps_written{false}, digest_written{true};
    auto state_file = install_state_path(states.dir, "duskfall");
    auto r = start(
        [&](const JobContext& ctx) -> asio::awaitable<Result<void>> {
            ctx.pending->insert_extracted("ab12");
            co_await sleep_for(400ms);  // 80 ticks at 5 ms
            digest_written = testing::slurp(state_file).find("ab12") != std::string::npos;
            ctx.pending->insert_file("bin/a.dat", download::FileStamp{});
            for (int i = 0; i < 200 && !stamps_written; ++i) {
                co_await sleep_for(5ms);
                stamps_written = testing::slurp(state_file).find("bin/a.dat") != std::string::npos;
            }
            co_return ok();
        },
        tmp.path / "g");
    ASSERT_TRUE(r.ok());
    events.wait_finished();
    EXPECT_FALSE(digest_written) << "a pending digest alone must not trigger a write";
    EXPECT_TRUE(stamps_written) << "pending stamps reach the state while the job runs";
}

}  // namespace
}  // namespace orv::install
