/*
 * Implements the file layer on Linux system calls. Public operations first ask the fault rules
 * whether to fail, then make the call, and turn errno into an IoFailure that names the operation.
 * A File owns its descriptor and keeps the path it was opened with, which serves fault matching
 * while the I/O itself goes through the descriptor. The atomic write is built from these pieces:
 * open the sibling, write, flush, close and rename, in that order.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file.hpp"
#include "platform/file_faults.hpp"

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

// The system category lets callers compare the code with portable conditions such as
// std::errc::no_space_on_device.
IoFailure failure(FileOp op, int err) { return IoFailure{op, std::error_code(err, std::system_category())}; }

// A test rule or nothing; `path` names what the call works on.
int fault(FileOp op, const fs::path& path) { return detail::injected_fault(op, path.native()); }

// Close-on-exec is always set, so programs started by this process do not inherit the descriptor.
// With neither read nor write asked for, the file opens read-only.
int open_flags(const OpenOptions& how) {
    int flags = O_CLOEXEC;
    if (how.read && how.write) flags |= O_RDWR;
    else if (how.write) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    if (how.create) flags |= O_CREAT;
    // O_EXCL has a defined meaning for ordinary files only together with O_CREAT, so exclusive
    // alone is dropped.
    if (how.create && how.exclusive) flags |= O_EXCL;
    if (how.truncate) flags |= O_TRUNC;
    if (how.append) flags |= O_APPEND;
    if (how.no_follow) flags |= O_NOFOLLOW;
    if (how.directory) flags |= O_DIRECTORY;
    return flags;
}

FileType type_of(mode_t m) {
    if (S_ISREG(m)) return FileType::Regular;
    if (S_ISDIR(m)) return FileType::Directory;
    if (S_ISLNK(m)) return FileType::Symlink;
    return FileType::Other;
}

// The seconds are widened to 64 bits before multiplying: 1 s and 5 ns give 1,000,000,005.
std::int64_t ns_of(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

FileInfo info_of(const struct stat& st) {
    FileInfo fi;
    fi.type = type_of(st.st_mode);
    fi.size = static_cast<std::uint64_t>(st.st_size);
    // Keeps the rights and the setuid, setgid and sticky bits and drops the type bits: 0100644
    // becomes 0644.
    fi.mode = st.st_mode & 07777;
    fi.modified_ns = ns_of(st.st_mtim);
    // A fallback that add_birth_time replaces when it gets a real value.
    fi.created_ns = fi.modified_ns;
    return fi;
}

// Birth time where the file system keeps one.
void add_birth_time(int dirfd, const char* path, int flags, FileInfo& fi) {
    // The call can succeed without delivering a birth time, so the returned mask is tested too. On
    // either failure fi keeps the fallback.
    struct statx sx {};
    if (::statx(dirfd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        fi.created_ns = std::int64_t{sx.stx_btime.tv_sec} * 1'000'000'000 + sx.stx_btime.tv_nsec;
}

// All of `data`, at `*at` (moved on) when given, else at the file position.
// At most this much per system call: the kernel's copy into the page cache slowed down with the size of
// the call. A download's 4 MiB buffers, each written in one call, took 2 GiB in 6.8-7.6 s (nearly all of it
// in that copy); in 256 KiB calls the same bytes took 4.0-4.4 s.
constexpr std::size_t kWriteCall = 256 * 1024;

// Writes in parts: 600 KiB goes out as 256, 256 and 88. A null `at` uses and moves the file
// position; otherwise pwrite leaves that position alone and *at advances. A failure midway leaves
// the earlier parts in the file.
IoStatus write_loop(int handle, const void* data, std::size_t len, std::uint64_t* at) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const std::size_t part = std::min(len, kWriteCall);
        ssize_t n = at ? ::pwrite(handle, p, part, static_cast<off_t>(*at)) : ::write(handle, p, part);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(FileOp::Write, errno);
        }
        // A write that takes nothing would spin for ever; a full device is the only cause seen.
        if (n == 0) return failure(FileOp::Write, ENOSPC);
        // The system may take less than was offered, so the next round starts right after the
        // bytes it accepted.
        p += n;
        len -= static_cast<std::size_t>(n);
        if (at) *at += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        if (handle_ >= 0) ::close(handle_);
        // Leaving -1 in the source means just one of the two objects closes the descriptor.
        handle_ = std::exchange(o.handle_, -1);
        path_ = std::move(o.path_);
    }
    return *this;
}

File::~File() {
    if (handle_ >= 0) ::close(handle_);
}

IoResult<File> File::open(const fs::path& path, const OpenOptions& how) {
    // Asked before the system call, so an injected failure neither creates nor truncates the file.
    if (int e = fault(FileOp::Open, path)) return failure(FileOp::Open, e);
    int h = ::open(path.c_str(), open_flags(how), how.mode);
    if (h < 0) return failure(FileOp::Open, errno);
    return File(h, path);
}

IoResult<File> File::open_at(const File& dir, const std::string& name, const OpenOptions& how) {
    // The joined path is for fault rules and path() only. The open below uses the folder's
    // descriptor and the bare name, so it reaches the right folder even if that folder has been
    // renamed since.
    fs::path full = dir.path_ / name;
    if (int e = fault(FileOp::Open, full)) return failure(FileOp::Open, e);
    int h = ::openat(dir.handle_, name.c_str(), open_flags(how), how.mode);
    if (h < 0) return failure(FileOp::Open, errno);
    return File(h, std::move(full));
}

// May return fewer bytes than asked before the end of the file, so a caller that needs an exact
// amount must loop until it has it or gets 0. Only an interrupted call is retried here.
IoResult<std::size_t> File::read_some(char* buf, std::size_t len) {
    if (int e = fault(FileOp::Read, path_)) return failure(FileOp::Read, e);
    for (;;) {
        ssize_t n = ::read(handle_, buf, len);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failure(FileOp::Read, errno);
    }
}

IoResult<std::size_t> File::read_at(std::uint64_t offset, char* buf, std::size_t len) const {
    if (int e = fault(FileOp::Read, path_)) return failure(FileOp::Read, e);
    for (;;) {
        // pread takes its own offset, which is why this method can be const and leaves sequential
        // reads undisturbed.
        ssize_t n = ::pread(handle_, buf, len, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failure(FileOp::Read, errno);
    }
}

IoStatus File::write_all(const void* data, std::size_t len) {
    // The rules are asked once per call and not once per 256 KiB part, so a rule's `after` counts
    // calls to this method.
    if (int e = fault(FileOp::Write, path_)) return failure(FileOp::Write, e);
    return write_loop(handle_, data, len, nullptr);
}

IoStatus File::write_all_at(std::uint64_t offset, const void* data, std::size_t len) const {
    if (int e = fault(FileOp::Write, path_)) return failure(FileOp::Write, e);
    // offset is this call's own copy, so write_loop can advance it without touching shared state.
    return write_loop(handle_, data, len, &offset);
}

IoStatus File::flush() const {
    if (int e = fault(FileOp::Flush, path_)) return failure(FileOp::Flush, e);
    // fsync also waits for metadata such as times, which fdatasync in flush_data may leave out.
    if (::fsync(handle_) != 0) return failure(FileOp::Flush, errno);
    return {};
}

IoStatus File::flush_data() const {
    if (int e = fault(FileOp::Flush, path_)) return failure(FileOp::Flush, e);
    if (::fdatasync(handle_) != 0) return failure(FileOp::Flush, errno);
    return {};
}

IoStatus File::truncate(std::uint64_t length) const {
    if (int e = fault(FileOp::Truncate, path_)) return failure(FileOp::Truncate, e);
    if (::ftruncate(handle_, static_cast<off_t>(length)) != 0) return failure(FileOp::Truncate, errno);
    return {};
}

IoResult<FileInfo> File::info() const {
    if (int e = fault(FileOp::Metadata, path_)) return failure(FileOp::Metadata, e);
    struct stat st {};
    // Asks through the descriptor, so the answer is about the open file even if its name now
    // belongs to another one.
    if (::fstat(handle_, &st) != 0) return failure(FileOp::Metadata, errno);
    FileInfo fi = info_of(st);
    // With AT_EMPTY_PATH, the empty name makes statx describe the descriptor itself.
    add_birth_time(handle_, "", AT_EMPTY_PATH, fi);
    return fi;
}

IoStatus File::close() {
    if (handle_ < 0) return {};
    // The handle is given up before the call because Linux releases the descriptor even when close
    // reports an error. Closing the number again could hit a file opened since by another thread.
    const int h = std::exchange(handle_, -1);
    if (::close(h) != 0) return failure(FileOp::Close, errno);
    // Asked after the real close, unlike in the other operations, so an injected failure does not
    // leak the descriptor.
    if (int e = fault(FileOp::Close, path_)) return failure(FileOp::Close, e);
    return {};
}

void File::write_signal_safe(const char* data, std::size_t len) const {
    while (len > 0) {
        ssize_t n = ::write(handle_, data, len);
        if (n < 0 && errno == EINTR) continue;
        // An error or a write of nothing ends the attempt silently, as there is nobody to report
        // to and a retry could hang the dying process.
        if (n <= 0) return;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

IoResult<FileInfo> file_info(const fs::path& path, bool follow) {
    if (int e = fault(FileOp::Metadata, path)) return failure(FileOp::Metadata, e);
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return failure(FileOp::Metadata, errno);
    FileInfo fi = info_of(st);
    // The flag follows the same choice as the stat above, so both calls describe the link or both
    // its target.
    add_birth_time(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, fi);
    return fi;
}

IoStatus rename_file(const fs::path& from, const fs::path& to) {
    // Both paths are offered to the rules, so a fault can be aimed at the old name or at the new
    // one.
    if (int e = detail::injected_fault(FileOp::Rename, from.native(), to.native())) return failure(FileOp::Rename, e);
    if (::rename(from.c_str(), to.c_str()) != 0) return failure(FileOp::Rename, errno);
    return {};
}

IoStatus rename_at(const File& dir, const std::string& from, const std::string& to) {
    if (int e = detail::injected_fault(FileOp::Rename, (dir.path() / from).native(), (dir.path() / to).native()))
        return failure(FileOp::Rename, e);
    if (::renameat(dir.handle_, from.c_str(), dir.handle_, to.c_str()) != 0)
        return failure(FileOp::Rename, errno);
    return {};
}

IoStatus remove_file(const fs::path& path) {
    if (int e = fault(FileOp::Remove, path)) return failure(FileOp::Remove, e);
    if (::unlink(path.c_str()) != 0) return failure(FileOp::Remove, errno);
    return {};
}

IoStatus remove_at(const File& dir, const std::string& name) {
    if (int e = fault(FileOp::Remove, dir.path() / name)) return failure(FileOp::Remove, e);
    // Without AT_REMOVEDIR in the flags, a folder is refused and not removed.
    if (::unlinkat(dir.handle_, name.c_str(), 0) != 0) return failure(FileOp::Remove, errno);
    return {};
}

IoStatus make_dir_at(const File& dir, const std::string& name, unsigned mode) {
    if (int e = fault(FileOp::MakeDir, dir.path() / name)) return failure(FileOp::MakeDir, e);
    // The process mask still takes bits away: 0755 under a mask of 077 makes a folder with 0700.
    if (::mkdirat(dir.handle_, name.c_str(), mode) != 0) return failure(FileOp::MakeDir, errno);
    return {};
}

IoStatus sync_file_system(const fs::path& path) {
    if (int e = fault(FileOp::Flush, path)) return failure(FileOp::Flush, e);
    // syncfs needs just some descriptor on the wanted file system, so read-only access to the path
    // is enough and it may be a file or a folder.
    int h = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (h < 0) return failure(FileOp::Open, errno);
    const int r = ::syncfs(h);
    // Saved at once because close may overwrite errno.
    const int err = errno;
    ::close(h);
    if (r != 0) return failure(FileOp::Flush, err);
    return {};
}

IoResult<DiskSpace> disk_space(const fs::path& folder) {
    if (int e = fault(FileOp::DiskSpace, folder)) return failure(FileOp::DiskSpace, e);
    // A folder that is not made yet lives on the file system of its nearest existing ancestor.
    fs::path p = folder.empty() ? fs::path(".") : folder;
    struct statvfs sv {};
    while (::statvfs(p.c_str(), &sv) != 0) {
        const int err = errno;
        fs::path up = p.parent_path();
        // Only a missing part moves the search up; a denied folder, for example, is reported as it
        // is. If only /data exists, /data/new/sub is measured at /data after two steps.
        if (err != ENOENT || up.empty() || up == p) return failure(FileOp::DiskSpace, err);
        p = std::move(up);
    }
    DiskSpace out;
    // f_bavail leaves out blocks reserved for the superuser, and f_frsize is the unit of both
    // counts: 1000 blocks of 4096 give 4,096,000 bytes.
    out.available = std::uint64_t{sv.f_bavail} * sv.f_frsize;
    out.total = std::uint64_t{sv.f_blocks} * sv.f_frsize;
    return out;
}

fs::path tmp_sibling(const fs::path& path) {
    fs::path out = path;
    // Appends to the whole name and keeps the extension. The sibling shares the parent folder,
    // which is what lets the final rename replace the target in one step.
    out += ".tmp";
    return out;
}

// The order carries the guarantee: the data is flushed before the rename, so after a power cut the
// final name should not point at contents that never reached the disk. An error before the rename
// leaves the old file untouched. Two writers of the same path share one sibling name, so callers
// must not overlap them.
IoStatus write_file_atomic(const fs::path& path, std::string_view bytes, AtomicWrite how) {
    const fs::path tmp = tmp_sibling(path);
    OpenOptions opts = OpenOptions::replacing(how.mode);
    // If the sibling's name is a symbolic link, the open fails instead of truncating the link's
    // target.
    opts.no_follow = true;
    auto f = File::open(tmp, opts);
    if (!f) return f.failure();
    // Truncating keeps the rights of a file that was already there; narrow them to what was asked.
    auto fi = f->info();
    if (!fi) return fi.failure();
    // Rights are only taken away. A stale sibling with 0666 and a wanted 0600 has 0066 too much
    // and becomes 0600; one with 0640 where 0644 is allowed stays as it is. This happens before
    // any byte is written.
    if ((fi->mode & ~how.mode) != 0 && ::fchmod(f->handle_, fi->mode & how.mode) != 0)
        return failure(FileOp::Open, errno);
    if (auto w = f->write_all(bytes.data(), bytes.size()); !w) return w;
    if (how.durable) {
        if (auto s = f->flush(); !s) return s;
    }
    // Closed explicitly because the destructor would discard a close error, and such an error must
    // stop the rename.
    if (auto c = f->close(); !c) return c;
    if (auto r = rename_file(tmp, path); !r) return r;
    if (how.durable) {
        // Make the rename itself durable; a failure here loses nothing that was not already at risk.
        const fs::path parent = path.parent_path();
        // A bare file name has no parent part, so the working folder is synced. The results are
        // ignored: by now the new file is in place and the write counts as done.
        int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
    }
    return {};
}

}  // namespace orv::platform
