#pragma once
// One running launcher per user: a lock file held for the life of the process and a Unix socket on
// which a second start hands its arguments and working folder over.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace orv::shell {

class SingleInstance {
public:
    using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

    // The running one gets an owner; a second start hands over and gets null.
    // `dir` empty = $XDG_RUNTIME_DIR, else a private folder under the temporary folder.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& dir, const std::string& id,
                                                           const std::vector<std::string>& argv);
    ~SingleInstance();

    // Accepts hand-overs on a thread of its own; `cb` runs there (callers marshal it).
    void serve(Callback cb);
    // Closes the socket and drops the lock (before a restart).
    void release();
    // After a release (a restart that failed): takes the lock again and serves hand-overs with the same
    // callback. False when another start owns the lock by now.
    Result<bool> retake();

private:
    SingleInstance() = default;
    // Takes the lock and listens; false when another process holds the lock.
    Result<bool> take();
    std::filesystem::path lock_path_;
    Callback cb_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    std::thread thread_;
    std::atomic<bool> released_{false};
};

}  // namespace orv::shell
