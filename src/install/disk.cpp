#include "install/disk.hpp"

#include <limits>

#include <fmt/format.h>

namespace orv::install {
namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

constexpr std::uint64_t kMargin = 268'435'456;  // 256 MiB
constexpr double kGb = 1e9;

}  // namespace

std::uint64_t required_space(std::uint64_t needed) {
    return add_saturating(add_saturating(needed, needed / 10), kMargin);
}

Result<void> check_disk_space(std::uint64_t free, std::uint64_t needed) {
    const std::uint64_t required = required_space(needed);
    if (free >= required) return ok();
    return Error::msg(fmt::format("Недостаточно места на диске: нужно ~{:.1f} ГБ, свободно {:.1f} ГБ",
                                  static_cast<double>(required) / kGb, static_cast<double>(free) / kGb));
}

Result<nlohmann::ordered_json> cmd_disk_info(const platform::VolumeProbe& disks, const shell::Invoke& inv) {
    ORV_TRY(auto path, inv.required<std::string>("path"));
    auto space = disks.free_space(path);
    if (!space) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json{{"total", space->total}, {"free", space->free}, {"mount", space->mount}};
}

}  // namespace orv::install
