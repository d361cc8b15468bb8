/*
 * Measures the volume behind a path and the blocks a file occupies. For a volume it climbs to the
 * nearest part whose metadata reads, asks the file layer for the space there, then resolves links
 * and looks the result up in the kernel's mount table to name the mount point. If that lookup
 * fails, the figures are still returned with a name derived from the path.
 */
#include "platform/disk_space.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "core/text.hpp"
#include "platform/file.hpp"

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

// An overflowing product becomes the largest value instead of wrapping to a small one.
std::uint64_t times_saturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

// mountinfo writes space, tab, newline and backslash as three octal digits after a backslash.
std::string unescape_octal(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto oct = [&](std::size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '7'; };
        // "My\040Disk" becomes "My Disk", as 0*64 + 4*8 + 0 is 32, a space. A backslash without
        // three octal digits after it is copied as it stands.
        if (s[i] == '\\' && oct(i + 1) && oct(i + 2) && oct(i + 3)) {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// Comparing whole parts keeps /data from holding /database, which a plain text prefix would allow.
// Equal paths count as within.
bool is_within(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // the empty part a trailing separator leaves
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

class SystemVolumes final : public VolumeProbe {
public:
    std::optional<VolumeSpace> free_space(const fs::path& path) const override {
        return platform::free_space(path);
    }
};

}  // namespace

std::optional<std::string> mount_point_of(const std::string& mountinfo, const fs::path& path) {
    std::optional<std::string> best;
    std::size_t best_parts = 0;
    std::istringstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point ...
        std::istringstream fields(line);
        std::string id, parent, dev, root, mount;
        // Only the first five fields are read and the rest of the line is ignored; a line with
        // fewer is skipped.
        if (!(fields >> id >> parent >> dev >> root >> mount)) continue;
        fs::path mp(unescape_octal(mount));
        if (!mp.is_absolute() || !is_within(mp, path)) continue;
        // For /home/user/x, the points "/" with one part and "/home" with two both match, and
        // "/home" wins.
        std::size_t parts = static_cast<std::size_t>(std::distance(mp.begin(), mp.end()));
        // A later line for the same point is mounted over the earlier one.
        if (!best || parts >= best_parts) {
            best = mp.string();
            best_parts = parts;
        }
    }
    return best;
}

std::optional<VolumeSpace> free_space(const fs::path& path) {
    // The nearest part whose metadata reads: any failure moves one part up.
    fs::path at = path;
    while (!file_info(at)) {
        fs::path up = at.parent_path();
        // The climb ends when nothing is left of a relative path, or at the root, whose parent is
        // itself.
        if (up.empty() || up == at) return std::nullopt;
        at = std::move(up);
    }
    auto space = disk_space(at);
    if (!space) return std::nullopt;
    VolumeSpace out;
    out.total = space->total;
    out.free = space->available;

    std::error_code ec;
    // The mount table lists real locations, so a path through a symbolic link could match the
    // wrong mount point if it were not resolved.
    fs::path resolved = fs::canonical(at, ec);
    std::optional<std::string> mount;
    if (!ec) {
        std::ifstream f("/proc/self/mountinfo");
        std::string info((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        mount = mount_point_of(info, resolved);
    }
    if (!mount) mount = at.is_absolute() ? at.root_path().string() : at.string();
    out.mount = text::utf8_lossy(*mount);  // a JSON string in the reply
    return out;
}

const VolumeProbe& system_volumes() {
    static const SystemVolumes real;
    return real;
}

std::optional<std::uint64_t> allocated_bytes(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    const std::uint64_t length = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size. A 1 MiB sparse
    // file with 8 blocks gives 4096; a 100-byte file with 8 blocks is cut to 100.
    const std::uint64_t held = times_saturating(st.st_blocks < 0 ? 0 : static_cast<std::uint64_t>(st.st_blocks), 512);
    return std::min(held, length);
}

}  // namespace orv::platform
