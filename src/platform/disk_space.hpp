#pragma once
// How much room a volume has, and how much of it a file takes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orv::platform {

struct VolumeSpace {
    std::string mount;        // the volume's root: here the mount point that holds the path
    std::uint64_t total = 0;  // bytes
    std::uint64_t free = 0;   // bytes available to this user (quotas and reserved blocks honoured)
};

// The volume of `path`, measured through the nearest part of it whose metadata reads, so a folder that
// does not exist yet is measured through its nearest existing ancestor. None when no part exists or the
// volume does not answer.
std::optional<VolumeSpace> free_space(const std::filesystem::path& path);

// The seam job code measures through, so tests can give any figures.
class VolumeProbe {
public:
    virtual ~VolumeProbe() = default;
    virtual std::optional<VolumeSpace> free_space(const std::filesystem::path& path) const = 0;
};

// The real volumes.
const VolumeProbe& system_volumes();

// What the file system holds for a file: its allocated blocks, at most its length. A file sized ahead
// of its data (a sparse partial download) holds less than its length. None when its metadata is unreadable.
std::optional<std::uint64_t> allocated_bytes(const std::filesystem::path& path);

// The mount point in a /proc/self/mountinfo text that holds `path` (absolute, links resolved): the
// longest one that is `path` itself or one of its ancestors, compared part by part. None when none does.
std::optional<std::string> mount_point_of(const std::string& mountinfo, const std::filesystem::path& path);

}  // namespace orv::platform
