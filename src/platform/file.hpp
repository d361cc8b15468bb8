#pragma once
// Files behind one interface: open, positional and sequential I/O, flush, truncate, rename, remove,
// metadata, disk space and the atomic whole-file write. Every failure keeps the operating system's
// error code, so callers can tell a full disk or a denied folder apart.
//
// This layer sits below core (core's logger and settings use it), so it depends on the standard
// library only; callers turn an IoFailure into their own error type.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace orv::platform {

// The operation a failure came from; also what a test fault is matched on.
enum class FileOp : std::uint8_t { Open, Read, Write, Flush, Truncate, Rename, Remove, Metadata, DiskSpace, MakeDir, Close };

// A failed file operation: which one, and the system's code (errno here).
struct IoFailure {
    FileOp op = FileOp::Open;
    std::error_code code;
    int raw() const { return code.value(); }
};

// Success, or the IoFailure of the step that failed.
class [[nodiscard]] IoStatus {
public:
    IoStatus() = default;
    IoStatus(IoFailure f) : failure_(std::move(f)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const IoFailure& failure() const { return failure_; }

private:
    IoFailure failure_;
    bool failed_ = false;
};

template <class T>
class [[nodiscard]] IoResult {
public:
    IoResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    IoResult(IoFailure f) : v_(std::in_place_index<1>, std::move(f)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const IoFailure& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, IoFailure> v_;
};

struct OpenOptions {
    bool read = false;
    bool write = false;
    bool create = false;     // make a missing file
    bool exclusive = false;  // with create: fail when the name exists
    bool truncate = false;
    bool append = false;     // every write goes to the end
    bool no_follow = false;  // a symbolic link as the last part fails instead of being followed
    bool directory = false;  // a folder, opened to work relative to it (open_at, rename_at, ...)
    unsigned mode = 0644;    // rights of a created file, before the process mask

    static OpenOptions reading() { return {.read = true}; }
    // Read and write, keeping what is there; `create` makes a missing file.
    static OpenOptions updating(bool create) { return {.read = true, .write = true, .create = create}; }
    static OpenOptions appending() { return {.write = true, .create = true, .append = true}; }
    static OpenOptions replacing(unsigned mode = 0644) {
        return {.write = true, .create = true, .truncate = true, .mode = mode};
    }
    static OpenOptions folder() { return {.read = true, .no_follow = false, .directory = true}; }
};

enum class FileType : std::uint8_t { None, Regular, Directory, Symlink, Other };

struct FileInfo {
    FileType type = FileType::None;
    std::uint64_t size = 0;
    unsigned mode = 0;           // permission bits
    std::int64_t modified_ns = 0;
    std::int64_t created_ns = 0;  // birth time where the file system keeps one, else modified_ns
};

struct AtomicWrite {
    unsigned mode = 0644;  // the file is never more open than this, also when a stale sibling had wider rights
    bool durable = true;   // flush the data before the rename and the folder after it
};

// An open file or folder; closed when destroyed. Move-only.
class File {
public:
    File() = default;
    File(File&& o) noexcept : handle_(std::exchange(o.handle_, -1)), path_(std::move(o.path_)) {}
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static IoResult<File> open(const std::filesystem::path& path, const OpenOptions& how);
    // `name` is one entry of the open folder `dir`; never resolved against the working folder.
    static IoResult<File> open_at(const File& dir, const std::string& name, const OpenOptions& how);

    bool is_open() const { return handle_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

    // Sequential read at the file position; 0 at the end.
    IoResult<std::size_t> read_some(char* buf, std::size_t len);
    // Read at `offset`, never moving the file position; 0 at the end.
    IoResult<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t len) const;
    // All of `data` at the file position (the end when opened for appending).
    IoStatus write_all(const void* data, std::size_t len);
    // All of `data` at `offset`, never using the file position; safe from several threads at once.
    IoStatus write_all_at(std::uint64_t offset, const void* data, std::size_t len) const;
    // Data and length on the disk.
    IoStatus flush() const;
    // Data and length on the disk, leaving other metadata (times) to the system: cheaper than flush()
    // where only the contents must survive a power cut.
    IoStatus flush_data() const;
    // Sets the length: cuts the file or extends it with zeros.
    IoStatus truncate(std::uint64_t length) const;
    IoResult<FileInfo> info() const;
    // Closes now and reports a failed close (data may not have reached the disk).
    IoStatus close();

    // Appends without allocating, locking or fault checks; for a fatal-signal path only.
    void write_signal_safe(const char* data, std::size_t len) const;

private:
    friend IoStatus rename_at(const File&, const std::string&, const std::string&);
    friend IoStatus remove_at(const File&, const std::string&);
    friend IoStatus make_dir_at(const File&, const std::string&, unsigned);
    friend IoStatus write_file_atomic(const std::filesystem::path&, std::string_view, AtomicWrite);
    File(int handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    int handle_ = -1;
    std::filesystem::path path_;
};

// Metadata of `path`; with follow false a symbolic link is described itself.
IoResult<FileInfo> file_info(const std::filesystem::path& path, bool follow = true);
// Replaces `to` in one step when both are on one file system.
IoStatus rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
IoStatus rename_at(const File& dir, const std::string& from, const std::string& to);
// Removes a file (not a folder); a missing file is a failure with the not-found code.
IoStatus remove_file(const std::filesystem::path& path);
IoStatus remove_at(const File& dir, const std::string& name);
// Makes one folder inside `dir`; an existing entry is a failure with the already-exists code.
IoStatus make_dir_at(const File& dir, const std::string& name, unsigned mode = 0755);

// Everything written to the file system that holds `path` reaches its disk (one call for many files).
IoStatus sync_file_system(const std::filesystem::path& path);

struct DiskSpace {
    std::uint64_t available = 0;  // free to this user
    std::uint64_t total = 0;
};
// Space of the file system holding `folder`, or its nearest existing ancestor.
IoResult<DiskSpace> disk_space(const std::filesystem::path& folder);

// Writes `bytes` to the ".tmp" sibling of `path` (never following a link there) and renames it over
// `path`: a reader sees the old file or the new one, never a part. The parent folder must exist.
// A failed step leaves the sibling behind.
IoStatus write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWrite how = {});

// The sibling an atomic write goes through: "settings.json" → "settings.json.tmp".
std::filesystem::path tmp_sibling(const std::filesystem::path& path);

}  // namespace orv::platform
