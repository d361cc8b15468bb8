// The jobs map: one job per game, however many starts race for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "install/jobs.hpp"

namespace orv::install {
namespace {

TEST(JobsMap, OnlyOneOfManyConcurrentStartsGetsIn) {
    JobsMap jobs;
    std::atomic<int> winners{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 16; ++i)
        ts.emplace_back([&] {
            if (jobs.insert_if_absent("duskfall", new_job_progress())) ++winners;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(winners, 1);
    auto job = jobs.find("duskfall");
    ASSERT_TRUE(job);
    EXPECT_FALSE(jobs.erase("duskfall", new_job_progress())) << "another job's entry must stay";
    EXPECT_TRUE(jobs.erase("duskfall", job));
    EXPECT_EQ(jobs.size(), 0u);
}

}  // namespace
}  // namespace orv::install
