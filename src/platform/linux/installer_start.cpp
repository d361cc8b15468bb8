/*
 * Launches a program that outlives its starter, and separately owns a uniquely named temporary
 * directory that is deleted with its object. start_detached returns once the launch is known to
 * have worked or failed; it neither waits for the program to end nor hands back its process id.
 */
#include "platform/installer_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace fs = std::filesystem;

namespace orv::platform {

Result<PrivateDir> PrivateDir::create(const fs::path& parent, const std::string& prefix) {
    std::string tmpl = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return Error::io_errno(errno, "создание папки в " + parent.string());
    return PrivateDir(fs::path(tmpl));
}

PrivateDir::~PrivateDir() {
    // An empty path owns nothing. Errors from the removal go into ec and are dropped, since a
    // destructor must not throw them.
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Result<void> start_detached(const fs::path& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    // The posix_spawn family returns the error number instead of setting errno, so e is what gets
    // reported.
    if (int e = posix_spawn_file_actions_init(&fa); e != 0) return Error::io_errno(e, "запуск " + program.string());
    if (int e = posix_spawnattr_init(&attr); e != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return Error::io_errno(e, "запуск " + program.string());
    }
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Its own session: no terminal or process group ties it to the launcher that is about to end.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
    // handling for all of them.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // args forms the whole argv, so its first element must be the program's own name. The pointers
    // borrow from args, which outlives the spawn call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // glibc's posix_spawn waits for the exec and reports its failure, so 0 means the program runs.
    int e = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (e != 0) return Error::io_errno(e, "запуск " + program.string());
    return ok();
}

}  // namespace orv::platform
