#pragma once
// The disk-space check before a mirror download, and the `disk_info` command.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "platform/disk_space.hpp"
#include "shell/ipc.hpp"

namespace orv::install {

// Room for `needed` bytes with a margin: needed + needed/10 + 256 MiB (saturating) must be free.
// Refusal: Msg "Недостаточно места на диске: нужно ~X.X ГБ, свободно Y.Y ГБ" (GB of 10^9 bytes).
Result<void> check_disk_space(std::uint64_t free, std::uint64_t needed);
std::uint64_t required_space(std::uint64_t needed);

// disk_info {path}: {"total", "free", "mount"} of the path's volume, or null. Never fails on its own.
Result<nlohmann::ordered_json> cmd_disk_info(const platform::VolumeProbe& disks, const shell::Invoke& inv);

}  // namespace orv::install
