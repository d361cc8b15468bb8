/*
 * Runs one thread per guard that takes the system's awake hold, sleeps on a condition variable and
 * drops the hold when told to stop. The guard and the thread share a KeepAwakeStop through a
 * shared_ptr. Stopping sets its flag, wakes the thread and joins it, and the guard's destructor
 * and move assignment both go through that path.
 */
#include "install/keep_awake.hpp"

#include <exception>
#include <system_error>

#include "core/log.hpp"

namespace orv::install {

void keep_awake_thread(const std::shared_ptr<KeepAwakeStop>& stop, const platform::KeepAwake& system,
                       const std::string& game_id) {
    std::unique_ptr<platform::AwakeHold> held;
    // An exception that leaves a std::thread's function ends the whole process, so one from hold()
    // is logged here instead.
    try {
        auto r = system.hold();
        if (r.ok())
            held = std::move(*r);
        else
            log::debug(log::kRoot, "keep-awake unavailable",
                       {log::field("game", game_id), log::field("why", error_text(r.error()))});
    } catch (const std::exception& e) {
        log::debug(log::kRoot, "keep-awake unavailable",
                   {log::field("game", game_id), log::field("why", e.what())});
    }
    // Woken by the stop itself, so the job's end never waits on a sleep.
    std::unique_lock lk(stop->mu);
    // The predicate also covers a stop set before the wait begins, when the notification would
    // find nobody waiting.
    stop->cv.wait(lk, [&] { return stop->stop; });
    // Leaving the scope releases the hold.
}

std::optional<KeepAwakeGuard> start_keep_awake(const platform::KeepAwake& system,
                                               const std::string& game_id) {
    KeepAwakeGuard guard;
    guard.flag = std::make_shared<KeepAwakeStop>();
    try {
        // `system` is captured by reference and must outlive the thread; the flag and the id are
        // copies.
        guard.thread =
            std::thread([flag = guard.flag, &system, game_id] { keep_awake_thread(flag, system, game_id); });
    } catch (const std::system_error& e) {
        log::debug(log::kRoot, "keep-awake thread not started",
                   {log::field("game", game_id), log::field("why", e.what())});
        return std::nullopt;
    }
    return guard;
}

void stop_keep_awake(KeepAwakeGuard& guard) {
    // A moved-from or default guard has no flag and nothing to stop.
    if (!guard.flag) return;
    {
        std::lock_guard lk(guard.flag->mu);
        guard.flag->stop = true;
    }
    guard.flag->cv.notify_all();
    if (guard.thread.joinable()) guard.thread.join();
}

}  // namespace orv::install

namespace orv::install {
KeepAwakeGuard::~KeepAwakeGuard() { stop_keep_awake(*this); }

KeepAwakeGuard& KeepAwakeGuard::operator=(KeepAwakeGuard&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread would terminate the process, so the old one is
        // joined first.
        stop_keep_awake(*this);
        flag = std::move(other.flag);
        thread = std::move(other.thread);
    }
    return *this;
}
}  // namespace orv::install
