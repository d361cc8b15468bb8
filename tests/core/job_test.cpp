#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "core/job.hpp"
#include "core/numeric.hpp"

using namespace std::chrono_literals;
using orv::JobProgress;
using orv::ProgressClock;
using orv::ProgressPhase;

namespace {

// Drives the progress record with a fake clock: each sample advances by `dt` and adds `rate * dt` bytes.
struct FakeJob {
    ProgressClock::time_point t0 = ProgressClock::time_point{} + 1000s;
    ProgressClock::time_point now = t0;
    JobProgress p{t0};

    orv::ProgressSnapshot sample_at_rate(double bytes_per_sec, std::chrono::milliseconds dt = 1000ms) {
        now += dt;
        p.net_bytes += static_cast<std::uint64_t>(bytes_per_sec * std::chrono::duration<double>(dt).count());
        return orv::update_speed(p, now);
    }
};

}  // namespace

TEST(UpdateSpeed, RisesHalfwayFallsAQuarter) {
    FakeJob j;
    EXPECT_EQ(j.sample_at_rate(2'000'000).speed_bps, 1'000'000u);  // from 0 to half the first rate
    EXPECT_EQ(j.sample_at_rate(1'000'000).speed_bps, 1'000'000u);  // equal: falling factor
    EXPECT_EQ(j.sample_at_rate(3'000'000).speed_bps, 2'000'000u);  // rising
    auto s = j.sample_at_rate(0);
    EXPECT_EQ(s.speed_bps, 1'500'000u);  // falling by a quarter of the gap
    EXPECT_EQ(s.peak_bps, 2'000'000u);   // the peak stays
}

TEST(UpdateSpeed, SamplesCloserThan50msKeepTheStoredSpeed) {
    FakeJob j;
    j.sample_at_rate(2'000'000);
    const auto before = j.now;
    j.now += 30ms;
    j.p.net_bytes += 10'000'000;
    EXPECT_EQ(orv::update_speed(j.p, j.now).speed_bps, 1'000'000u);
    // The skipped interval is folded into the next accepted sample (last_sample was not moved).
    j.now = before + 1000ms;
    auto s = orv::update_speed(j.p, j.now);
    EXPECT_EQ(s.speed_bps, 5'500'000u);  // 10 MB over 1 s, rising: 0.5 * 10e6 + 0.5 * 1e6
    // A clock reading earlier than the last sample takes no sample and does not fail.
    EXPECT_EQ(orv::update_speed(j.p, j.t0).speed_bps, 5'500'000u);
    EXPECT_EQ(orv::update_speed(j.p, j.t0).elapsed_secs, 0u);
}

TEST(UpdateSpeed, DoneTotalPercentAndEta) {
    struct Case {
        std::uint64_t total, done;
        double speed;  // established with one sample of twice this rate
        std::uint64_t shown_done;
        double percent;
        std::optional<std::uint64_t> eta;
    };
    const Case cases[] = {
        {0, 5, 1'000'000, 1, 0.0, std::nullopt},          // nothing to do yet
        {100, 250, 1'000'000, 100, 100.0, std::nullopt},  // done past total is clipped
        {10'000, 0, 1024, 0, 0.0, std::nullopt},          // exactly 1024 B/s is too slow for an eta
        {10'000, 0, 1025, 0, 0.0, 10},                    // 10000 / 1025 = 9.76 → 10
        {1'000'000, 250'000, 250'000, 250'000, 25.0, 3},
        {1'000'000, 1'000'000, 250'000, 1'000'000, 100.0, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeJob j;
        j.p.total_bytes = c.total;
        j.p.done_bytes = c.done;
        auto s = j.sample_at_rate(2 * c.speed);
        EXPECT_EQ(s.done_bytes, c.shown_done) << c.total << "/" << c.done;
        EXPECT_DOUBLE_EQ(s.percent, c.percent) << c.total << "/" << c.done;
        EXPECT_EQ(s.eta_secs, c.eta) << c.total << "/" << c.done;
        EXPECT_EQ(s.total_bytes, c.total);
    }
}

TEST(UpdateSpeed, HugeRatesSaturate) {
    FakeJob j;
    j.p.net_bytes = std::numeric_limits<std::uint64_t>::max();
    j.now += 50ms;
    auto s = orv::update_speed(j.p, j.now);  // about 1.8e20 B/s smoothed to half of it, still past u64
    EXPECT_EQ(s.speed_bps, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(s.peak_bps, std::numeric_limits<std::uint64_t>::max());
}

TEST(Numeric, SaturatingConversions) {
    EXPECT_EQ(orv::saturate_to_u64(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(orv::saturate_to_u64(-5.0), 0u);
    EXPECT_EQ(orv::saturate_to_u64(3.99), 3u);
    EXPECT_EQ(orv::saturate_to_u64(1e300), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(orv::saturate_to_u64(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(orv::saturating_mul(std::numeric_limits<std::uint64_t>::max() / 2, 3),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(JobProgress, DoneBytesNeverGoBelowZeroUnderContention) {
    JobProgress p;
    p.done_bytes = 1000;
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) {
                p.take_done_bytes(3);
                p.done_bytes.fetch_add(1);
            }
        });
    for (auto& t : ts) t.join();
    // Without the floor the counter would wrap to almost 2^64.
    EXPECT_LE(p.done_bytes.load(), 8000u);
}

TEST(JobProgress, NewRecordAndEventJson) {
    auto ctl = orv::new_job_progress();
    EXPECT_EQ(orv::current_phase(*ctl->progress), ProgressPhase::Planning);
    orv::set_progress_phase(*ctl->progress, ProgressPhase::Downloading);
    orv::set_progress_detail(*ctl->progress, "Data/common.bin");
    ctl->progress->total_files = 3;
    auto ev = orv::progress_event("rimefall", orv::update_speed(*ctl->progress));
    EXPECT_EQ(ev.dump(),
              R"({"gameId":"rimefall","phase":"downloading","detail":"Data/common.bin","total_bytes":0,"done_bytes":0,)"
              R"("net_bytes":0,"total_files":3,"done_files":0,"speed_bps":0,"peak_bps":0,"eta_secs":null,)"
              R"("percent":0.0,"connections":0,"elapsed_secs":0,"paused":false})");
    EXPECT_EQ(orv::to_json(orv::update_speed(*ctl->progress)).begin().key(), "phase");
    for (int i = 0; i <= 8; ++i) EXPECT_FALSE(orv::phase_name(static_cast<ProgressPhase>(i)).empty());
    EXPECT_EQ(orv::phase_name(ProgressPhase::Failed), "failed");
}

namespace {

// Runs `wait_if_paused` on a one-thread io_context and reports how it ended.
struct Waiter {
    asio::io_context io;
    std::optional<bool> result;  // true: may go on; false: cancelled
    void start(orv::JobControl& ctl) {
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            auto r = co_await ctl.wait_if_paused();
            result = r.ok();
        }, asio::detached);
    }
};

}  // namespace

TEST(JobControl, PauseResumeAndCancel) {
    {
        auto ctl = orv::new_job_progress();
        Waiter w;
        ctl->set_paused(true);
        EXPECT_TRUE(ctl->progress->paused);
        w.start(*ctl);
        w.io.poll();
        EXPECT_FALSE(w.result.has_value());  // parked while paused
        ctl->set_paused(false);
        w.io.run_for(2s);
        EXPECT_EQ(w.result, true);
        EXPECT_FALSE(ctl->progress->paused);
    }
    {
        // Cancel ends a pause; the progress keeps showing the pause flag.
        auto ctl = orv::new_job_progress();
        Waiter w;
        ctl->set_paused(true);
        w.start(*ctl);
        w.io.poll();
        ctl->cancel();
        w.io.run_for(2s);
        EXPECT_EQ(w.result, false);
        EXPECT_FALSE(ctl->paused);
        EXPECT_TRUE(ctl->progress->paused);
        EXPECT_TRUE(ctl->cancelled);
    }
    {
        // Not paused: goes on at once; a pause with nobody waiting changes only the flags.
        auto ctl = orv::new_job_progress();
        ctl->set_paused(true);
        ctl->set_paused(false);
        Waiter w;
        w.start(*ctl);
        w.io.run_for(2s);
        EXPECT_EQ(w.result, true);
    }
}
