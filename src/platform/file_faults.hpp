#pragma once
// Test seam of the file layer: makes chosen file operations fail with a chosen system error, so the
// full-disk and denied-folder paths run through the real code without a failing disk.
//
//   platform::FileFaults faults;                       // clears every rule when it goes out of scope
//   faults.fail(FileOp::Write, ".orvpart", ENOSPC);    // the next write to a matching file fails
//   faults.fail(FileOp::Open, "settings", EACCES, 3);  // the next three opens fail
//   faults.add({.op = FileOp::Write, .path_contains = ".orvpart", .error = ENOSPC,
//               .times = -1, .after = 20, .at_end = true});  // a disk that fills after 20 writes
//   faults.hits();                                     // how many calls were failed so far
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file.hpp"

namespace orv::platform {

struct FileFault {
    FileOp op = FileOp::Open;
    std::string path_contains;  // matched against the path the call names (a rename: either path)
    int error = 0;              // errno to answer
    int times = 1;              // calls to fail; negative: every matching call
    int after = 0;              // matching calls let through before the first failure
    bool at_end = false;        // path_contains must end the path (".orvpart" but not ".orvpart.idx")
};

void add_file_fault(FileFault fault);
void clear_file_faults();
std::size_t file_fault_hits();

namespace detail {
// The errno a matching rule answers for this call (and one use of the rule taken), else 0.
int injected_fault(FileOp op, std::string_view path);
int injected_fault(FileOp op, std::string_view path, std::string_view other_path);
}  // namespace detail

class FileFaults {
public:
    FileFaults() { clear_file_faults(); }
    ~FileFaults() { clear_file_faults(); }
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;

    void fail(FileOp op, std::string path_contains, int error, int times = 1) {
        add_file_fault({op, std::move(path_contains), error, times});
    }
    void add(FileFault fault) { add_file_fault(std::move(fault)); }
    std::size_t hits() const { return file_fault_hits(); }
};

}  // namespace orv::platform
