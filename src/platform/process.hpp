#pragma once
// The system's process list and the start of a detached program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace orv::platform {

struct ProcessEntry {
    // The executable's file name as the system reports it.
    std::string image_name;
    // The executable's full path in resolved form; none when it cannot be read (another user's process).
    std::optional<std::filesystem::path> exe;
};

// Every live process at this moment. Processes that end while they are read and zombies are left out.
std::vector<ProcessEntry> process_snapshot();

// Starts `program` (an absolute path, never searched for) with `args` after it, in `working_dir`, in a
// session of its own, with the standard streams and the environment of this process and no other
// descriptor. The child is reaped by a detached waiter. The error's description is the system's text.
Result<std::uint32_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     const std::filesystem::path& working_dir);

}  // namespace orv::platform
