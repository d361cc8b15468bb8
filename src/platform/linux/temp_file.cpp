/*
 * Creates temporary files with random names and ties each one to an object that closes and deletes
 * it. PrivateFile::create picks the name and opens the file, write and close report their errors,
 * and the destructor cleans up whatever is left. Closing early keeps the file on disk until the
 * object goes away.
 */
#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 32;

void random_bytes(unsigned char* out, std::size_t n) {
    while (n > 0) {
        ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no random source: a guessable name is worse than stopping
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
}

}  // namespace

std::string random_alnum(std::size_t n) {
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        unsigned char b = 0;
        // For example, 61 gives '9', 62 wraps round to 'A', and 250 is thrown away.
        random_bytes(&b, 1);
        // 248 = 4 × 62: larger bytes are drawn again, so every character is equally likely.
        if (b < 248) out.push_back(kAlnum[b % kAlnum.size()]);
    }
    return out;
}

Result<PrivateFile> PrivateFile::create(const fs::path& dir, std::string_view prefix) {
    int last = EEXIST;
    for (int i = 0; i < kNameAttempts; ++i) {
        fs::path p = dir / (std::string(prefix) + random_alnum(6));
        // O_EXCL makes the open fail if the name exists, even as a link, so a file opened here was
        // newly created.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return PrivateFile(fd, std::move(p));
        last = errno;
        // Only a name collision is worth another draw; other errors, such as a missing directory,
        // would just repeat.
        if (last != EEXIST) break;
    }
    return Error::io_errno(last, "создание временного файла в " + dir.string());
}

PrivateFile::PrivateFile(PrivateFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
    // The source must end up owning nothing, or its destructor would close the descriptor and
    // delete the file under the new owner.
    o.fd_ = -1;
    o.path_.clear();
}

PrivateFile::~PrivateFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

Result<void> PrivateFile::write(std::string_view bytes) {
    if (fd_ < 0) return Error::io_errno(EBADF, "запись " + path_.string());
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::io_errno(errno, "запись " + path_.string());
        }
        // A write that makes no progress is turned into an error, as retrying could loop forever.
        if (n == 0) return Error::io_errno(ENOSPC, "запись " + path_.string());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

Result<void> PrivateFile::close() {
    if (fd_ < 0) return ok();
    int fd = fd_;
    // Cleared before the close, so that even after a failure the destructor does not close the
    // same number again, which might by then belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) return Error::io_errno(errno, "закрытие " + path_.string());
    return ok();
}

}  // namespace orv::platform
