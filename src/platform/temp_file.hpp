#pragma once
// Files and names nobody else can have chosen: random names from the system's random source, and a
// new file created exclusively with owner-only rights.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace orv::platform {

// `n` letters and digits (A-Z, a-z, 0-9), each equally likely.
std::string random_alnum(std::size_t n);

// A file made new in `dir` as `prefix` followed by 6 random letters and digits, open for writing,
// readable and writable by its owner only. An existing name is never opened (another name is tried) and
// no link is followed. The file goes with the handle unless it was released.
class PrivateFile {
  public:
    static Result<PrivateFile> create(const std::filesystem::path& dir, std::string_view prefix);
    PrivateFile(PrivateFile&& o) noexcept;
    PrivateFile& operator=(PrivateFile&&) = delete;
    PrivateFile(const PrivateFile&) = delete;
    ~PrivateFile();

    const std::filesystem::path& path() const { return path_; }
    Result<void> write(std::string_view bytes);
    // Flushes and closes; the file stays until the handle goes.
    Result<void> close();

  private:
    PrivateFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace orv::platform
