#pragma once
// Handing the launcher over to a program that replaces it: a folder only its owner can enter, and a
// start that leaves the program running on its own after this process ends.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace orv::platform {

// A folder made new under `parent` (mkdtemp, owner-only). It goes with its contents when the handle
// goes, unless kept.
class PrivateDir {
  public:
    static Result<PrivateDir> create(const std::filesystem::path& parent, const std::string& prefix);
    PrivateDir(PrivateDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    PrivateDir& operator=(PrivateDir&&) = delete;
    PrivateDir(const PrivateDir&) = delete;
    ~PrivateDir();

    const std::filesystem::path& path() const { return path_; }
    // The folder stays: what it holds is in use past this handle.
    void keep() { path_.clear(); }

  private:
    explicit PrivateDir(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

// Starts `program` with `args` (argv[0] is the program's path) in a session of its own, standard
// streams on /dev/null, not waited for. Answers only once the program image has replaced the child:
// a program that cannot be run is a failure here, not a silent child that died.
Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace orv::platform
