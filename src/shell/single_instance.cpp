/*
 * Lets the first start own a lock file and a Unix socket, while a later start sends its arguments
 * and working folder there as one line of JSON and waits for "ok". The lock decides who owns; the
 * socket only carries messages, so it is created and removed while the lock is held. Serving runs
 * on its own thread, which a byte in the wake pipe stops. Releasing undoes all this and can be
 * followed by a retake, which goes through the same steps again.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/log.hpp"

namespace orv::shell {

namespace {
constexpr std::string_view kTarget = "orvellin_launcher_lib::shell";
constexpr std::size_t kMaxMessage = 64 * 1024;

Result<std::filesystem::path> runtime_dir(const std::filesystem::path& given) {
    if (!given.empty()) return given;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return std::filesystem::path(x);
    std::filesystem::path d = std::filesystem::temp_directory_path() / ("orvellin-" + std::to_string(getuid()));
    // An existing folder is accepted here because the checks below judge it in either case.
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return Error::io_errno(errno, "создание " + d.string());
    struct stat st{};
    // A shared temporary folder: the folder must be ours and private, never a planted link.
    if (::lstat(d.c_str(), &st) != 0) return Error::io_errno(errno, "проверка " + d.string());
    // The mask covers the group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return Error::msg("папка " + d.string() + " принадлежит другому пользователю или открыта для всех");
    return d;
}

// The kernel supplies these credentials, so the other side cannot state a false user id. Both ends
// use this check, and a failed query counts as a stranger.
bool peer_is_us(int fd) {
    struct ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

bool fill_addr(const std::filesystem::path& p, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = p.string();
    // The terminating zero must fit as well, so a path exactly as long as the field is refused
    // rather than cut short.
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// Reads up to a newline within `ms` milliseconds in total.
bool read_line(int fd, std::string& out, int ms) {
    // One deadline covers all reads, so a sender that trickles single bytes cannot extend the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (out.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxMessage) return false;
    }
    // Drops the newline and anything received after it; a connection carries one message each way.
    out.resize(out.find('\n'));
    return true;
}

bool write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which by
        // default ends the process. A send may also take only part of the data, hence the loop.
        ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Hands the second start over; true when the running one took it.
Result<bool> hand_over(const std::filesystem::path& sock, const std::vector<std::string>& argv) {
    sockaddr_un addr{};
    if (!fill_addr(sock, addr)) return Error::msg("слишком длинный путь сокета: " + sock.string());
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    nlohmann::ordered_json msg = {{"args", argv}, {"cwd", ec ? std::string() : cwd.string()}};
    // Arguments and paths may hold bytes that are not UTF-8; replacing them keeps dump from
    // throwing. JSON escapes newlines inside strings, so the one added here is the only one in the
    // message.
    std::string line = msg.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    // The running one may still be between taking the lock and listening.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Error::io_errno(errno, "socket");
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            bool ok = peer_is_us(fd) && write_all(fd, line);
            std::string reply;
            ok = ok && read_line(fd, reply, 5000) && reply == "ok";
            ::close(fd);
            return ok;
        }
        ::close(fd);
        ::usleep(50 * 1000);
    }
    return false;
}
}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& dir_in, const std::string& id,
                                                                const std::vector<std::string>& argv) {
    ORV_TRY(auto dir, runtime_dir(dir_in));
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->lock_path_ = dir / (id + ".lock");
    self->socket_path_ = dir / (id + ".sock");
    ORV_TRY(bool owner, self->take());
    // Without ownership no descriptor was stored, so destroying this object later leaves the
    // owner's socket file alone.
    if (owner) return self;
    ORV_TRY(bool taken, hand_over(self->socket_path_, argv));
    if (!taken) return Error::msg("запущенный экземпляр не отвечает");
    return std::unique_ptr<SingleInstance>();
}

Result<bool> SingleInstance::take() {
    int lfd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lfd < 0) return Error::io_errno(errno, "открытие " + lock_path_.string());
    if (::flock(lfd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may overwrite errno, and EWOULDBLOCK must be told apart: it means
        // another start holds the lock, which is not an error.
        int err = errno;
        ::close(lfd);
        if (err != EWOULDBLOCK) return Error::io_errno(err, "блокировка " + lock_path_.string());
        return false;
    }
    // Descriptors are stored as soon as they exist, so that release can close them if a later step
    // fails. The flag must be cleared too, or release would return at once after a retake.
    lock_fd_ = lfd;
    released_ = false;
    sockaddr_un addr{};
    if (!fill_addr(socket_path_, addr)) return Error::msg("слишком длинный путь сокета: " + socket_path_.string());
    ::unlink(socket_path_.c_str());  // left by a run that ended without cleaning up; we hold the lock
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::io_errno(errno, "socket");
    listen_fd_ = fd;
    // The mask makes bind create the socket file without group or other access. It applies to the
    // whole process, so it is put back straight after bind.
    mode_t old = ::umask(077);
    int b = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (b != 0) return Error::io_errno(errno, "bind " + socket_path_.string());
    if (::listen(fd, 8) != 0) return Error::io_errno(errno, "listen " + socket_path_.string());
    if (::pipe2(wake_, O_CLOEXEC) != 0) return Error::io_errno(errno, "pipe");
    return true;
}

Result<bool> SingleInstance::retake() {
    // Nothing was released, so the lock is still held and the thread, if started, still runs.
    if (!released_) return true;
    auto taken = take();
    if (!taken.ok() || !*taken) {
        release();  // closes whatever the failed attempt opened
        return taken;
    }
    // The old thread ended with the release, so a new one is started, unless serve was never
    // called before.
    if (cb_) serve(cb_);
    return true;
}

// Needs a successful take first, and no thread still running: assigning over a joinable
// std::thread terminates the program.
void SingleInstance::serve(Callback cb) {
    cb_ = cb;
    thread_ = std::thread([this, cb = std::move(cb)] {
        for (;;) {
            // Waits without a timeout on both the socket and the wake pipe; closing the socket
            // from another thread would not reliably end a poll.
            pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (p[1].revents & POLLIN) || released_) return;
            if (!(p[0].revents & POLLIN)) continue;
            int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            if (!peer_is_us(c)) {
                log::warn(kTarget, "hand-over from another user refused");
                ::close(c);
                continue;
            }
            std::string line;
            // Connections are handled one at a time, so this 2 second limit also bounds how long a
            // silent client can hold up the next.
            bool got = read_line(c, line, 2000);
            // Parsing is told not to throw: bad JSON gives a discarded value and a failed read
            // gives null. Neither is an object, so the client gets no "ok" and the callback is not
            // run.
            auto msg = got ? nlohmann::ordered_json::parse(line, nullptr, false) : nlohmann::ordered_json();
            std::vector<std::string> args;
            std::string cwd;
            if (msg.is_object()) {
                if (auto a = msg.find("args"); a != msg.end() && a->is_array())
                    for (const auto& e : *a)
                        if (e.is_string()) args.push_back(e.get<std::string>());
                if (auto w = msg.find("cwd"); w != msg.end() && w->is_string()) cwd = w->get<std::string>();
                // Sent before the callback runs, so the second start can exit without waiting for
                // it. "ok" therefore means received, not acted on.
                write_all(c, "ok\n");
            }
            ::close(c);
            if (msg.is_object()) cb(std::move(args), std::move(cwd));
        }
    });
}

void SingleInstance::release() {
    // The exchange lets one caller do the cleanup; the destructor after an explicit release finds
    // nothing left to do.
    if (released_.exchange(true)) return;
    if (wake_[1] >= 0) {
        char x = 1;
        [[maybe_unused]] auto n = ::write(wake_[1], &x, 1);
    }
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    for (int& f : wake_)
        if (f >= 0) ::close(f), f = -1;
    // The lock goes last: until then no new owner can have bound the same path, so the unlink
    // above cannot remove another process's socket. The lock file itself stays on disk.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    listen_fd_ = lock_fd_ = -1;
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace orv::shell
