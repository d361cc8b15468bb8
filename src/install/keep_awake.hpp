#pragma once
// The keep-awake thread of a job: it holds the system's sleep inhibitor from the job's start until the
// job task stops it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/keep_awake.hpp"

namespace orv::install {

struct KeepAwakeStop {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
};

// The running thread; dropping the guard stops it too, so no path out of a job leaves it running.
struct KeepAwakeGuard {
    std::shared_ptr<KeepAwakeStop> flag;
    std::thread thread;

    KeepAwakeGuard() = default;
    KeepAwakeGuard(KeepAwakeGuard&&) = default;
    KeepAwakeGuard& operator=(KeepAwakeGuard&& other) noexcept;
    ~KeepAwakeGuard();
};

// The thread's body: takes the hold, keeps it until `stop` is set, then releases it. A system that
// cannot or will not keep awake is noted at DEBUG and the job goes on without.
void keep_awake_thread(const std::shared_ptr<KeepAwakeStop>& stop, const platform::KeepAwake& system,
                       const std::string& game_id);

// Starts the thread; none (noted at DEBUG) when no thread can be made, and the job runs without it.
std::optional<KeepAwakeGuard> start_keep_awake(const platform::KeepAwake& system, const std::string& game_id);

// Sets the stop flag and waits until the thread has released the hold and ended.
void stop_keep_awake(KeepAwakeGuard& guard);

}  // namespace orv::install
