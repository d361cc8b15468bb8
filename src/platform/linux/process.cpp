/*
 * Lists running processes from /proc and starts programs detached from this one. process_snapshot
 * walks the numeric entries and lets read_process turn each into an entry or skip it, so a process
 * that ends midway drops out without failing the whole list. spawn_detached reports launch errors
 * to its caller and leaves collecting the exit status to a background thread.
 */
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

// Plain reads: a process that ends between the open and the read fails the read with ESRCH, which a
// stream's buffer throws as an exception out of the snapshot.
std::optional<std::string> read_small(const std::string& path) {
    const int h = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (h < 0) return std::nullopt;
    // Files under /proc report no useful size, so the text is gathered until read returns 0.
    std::string s;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(h, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(h);
            if (n < 0) return std::nullopt;
            return s;
        }
        s.append(buf, static_cast<std::size_t>(n));
    }
}

// The state letter of /proc/<pid>/stat: after the last ')' that closes the command name.
std::optional<char> process_state(const std::string& dir) {
    auto stat = read_small(dir + "/stat");
    if (!stat) return std::nullopt;
    // The command name may itself contain ')' or spaces, hence the search from the end: in "12 (a)
    // b) S 1" the last ')' plus 2 lands on 'S'.
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
    return (*stat)[close + 2];
}

std::string last_part(const std::string& s) {
    auto slash = s.find_last_of('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::optional<ProcessEntry> read_process(const std::string& dir) {
    auto state = process_state(dir);
    if (!state || *state == 'Z' || *state == 'X') return std::nullopt;  // gone, or only a zombie left
    ProcessEntry e;
    char buf[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
    // readlink adds no terminator and cuts long targets silently, so a completely filled buffer
    // counts as possibly cut and the name is taken from cmdline instead.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
        e.exe = fs::path(std::string(buf, static_cast<std::size_t>(n)));
        e.image_name = e.exe->filename().string();
        return e;
    }
    // ENOENT alone is not enough to drop the entry, because kernel threads have no exe target
    // while their directory still exists.
    if (n < 0 && errno == ENOENT && ::access(dir.c_str(), F_OK) != 0) return std::nullopt;  // vanished
    if (auto cmd = read_small(dir + "/cmdline"); cmd && !cmd->empty()) {
        // cmdline separates its arguments with NUL bytes, so the first one ends at the first NUL.
        std::string argv0 = cmd->substr(0, cmd->find('\0'));
        if (!argv0.empty()) e.image_name = last_part(argv0);
    }
    // Reached when cmdline is unreadable or yields no name, as with kernel threads. comm is the
    // last resort because the kernel shortens it, to 15 characters for ordinary programs.
    if (e.image_name.empty()) {
        auto comm = read_small(dir + "/comm");
        if (!comm) return std::nullopt;
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();
        e.image_name = *comm;
    }
    return e;
}

}  // namespace

std::vector<ProcessEntry> process_snapshot() {
    std::vector<ProcessEntry> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* ent = ::readdir(d)) {
        const char* name = ent->d_name;
        // Process directories are plain numbers without a leading zero; "self" fails here and a
        // name like "1abc" fails the digit loop.
        if (*name < '1' || *name > '9') continue;
        bool digits = true;
        for (const char* c = name; *c; ++c) digits = digits && *c >= '0' && *c <= '9';
        if (!digits) continue;
        if (auto e = read_process(std::string("/proc/") + name)) out.push_back(std::move(*e));
    }
    ::closedir(d);
    return out;
}

Result<std::uint32_t> spawn_detached(const fs::path& program, const std::vector<std::string>& args,
                                     const fs::path& working_dir) {
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(program.string());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in words, which must not change until posix_spawn has
    // returned.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (int e = ::posix_spawnattr_init(&attr)) return Error::io_errno(e, "");
    if (int e = ::posix_spawn_file_actions_init(&actions)) {
        ::posix_spawnattr_destroy(&attr);
        return Error::io_errno(e, "");
    }
    // After the first error the remaining steps are skipped, so a single cleanup below serves
    // every outcome.
    int err = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // The directory change happens in the child before the exec, so a relative program path is
    // resolved against working_dir.
    if (!err) err = ::posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    // Only the standard streams pass: no listener, log file or connection of ours reaches the game.
    if (!err) err = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (!err) err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (err) return Error::io_errno(err, "");
    // Without a waitpid the finished child would stay a zombie. pid is captured by value because
    // the detached thread outlives this call.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return static_cast<std::uint32_t>(pid);
}

}  // namespace orv::platform
