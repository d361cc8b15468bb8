#pragma once
// Runs a program of the build as a child process with an environment of the test's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

struct ChildEnd {
    int status = -1;  // as waitpid gives it
    std::string out;
    std::string err;
    bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

inline std::vector<std::string> env_lines(const std::map<std::string, std::string>& vars) {
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

namespace detail {

inline std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts `argv` with exactly `env`; the three descriptors become its standard streams.
inline pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int in, int out, int err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    auto a = c_strings(argv);
    auto e = c_strings(env);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

inline int wait_pid(pid_t pid) {
    int status = -1;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace detail

// Feeds `input` to the program's standard input, then closes it; collects both output streams until the
// program ends.
inline ChildEnd run_child(std::vector<std::string> argv, std::vector<std::string> env, const std::string& input = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    const pid_t pid = detail::spawn(std::move(argv), std::move(env), in[0], out[1], err[1]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // A program that stops reading must not block the writer forever.
    ::signal(SIGPIPE, SIG_IGN);
    std::thread writer([fd = in[1], &input] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    ChildEnd end;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&end.out, &end.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    writer.join();
    end.status = detail::wait_pid(pid);
    return end;
}

// A program left running while the test looks at it; ended with SIGTERM unless it ended by itself.
class RunningChild {
public:
    RunningChild(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log_path) {
        const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (null_in < 0 || log < 0) throw std::runtime_error("cannot open " + log_path);
        pid_ = detail::spawn(std::move(argv), std::move(env), null_in, log, log);
        ::close(null_in);
        ::close(log);
    }
    ~RunningChild() { stop(); }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            pid_ = -1;
        }
        return pid_ > 0;
    }
    // The wait status; SIGTERM first when it still runs.
    int stop() {
        if (running()) {
            ::kill(pid_, SIGTERM);
            status_ = detail::wait_pid(pid_);
            pid_ = -1;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A program driven line by line: the test writes its standard input and reads its standard output as it
// goes; standard error goes to a file. Killed with SIGKILL unless it ended by itself.
class DrivenChild {
public:
    DrivenChild(std::vector<std::string> argv, std::vector<std::string> env, const std::string& err_path) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (err < 0) throw std::runtime_error("cannot open " + err_path);
        pid_ = detail::spawn(std::move(argv), std::move(env), in[0], out[1], err);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err);
        in_ = in[1];
        out_ = out[0];
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~DrivenChild() {
        kill();
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
    }
    DrivenChild(const DrivenChild&) = delete;
    DrivenChild& operator=(const DrivenChild&) = delete;

    pid_t pid() const { return pid_; }

    // One line of input; a newline is added.
    bool send(const std::string& line) {
        const std::string all = line + "\n";
        std::size_t done = 0;
        while (done < all.size()) {
            const ssize_t n = ::write(in_, all.data() + done, all.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // The next output line; none at the end of the output or when `limit` passes first (a hang guard).
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            if (out_ < 0) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n > 0) {
                buf_.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(out_);
                out_ = -1;
            }
        }
    }
    // SIGKILL, then the wait status.
    int kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            status_ = detail::wait_pid(pid_);
            pid_ = -1;
        }
        return status_;
    }
    // Waits for the program's own end.
    int wait() {
        if (pid_ > 0) {
            status_ = detail::wait_pid(pid_);
            pid_ = -1;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = -1;
    std::string buf_;
};

}  // namespace orv::testing
