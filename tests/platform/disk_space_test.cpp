// Volume space through the real statvfs, measured against df, and the mount point lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "support/temp_dir.hpp"
#include "platform/disk_space.hpp"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

// What df reports for one path, in bytes. The zeros stay when df gives nothing, and the test's
// first assertion catches that.
struct Df {
    std::uint64_t size = 0, avail = 0;
    std::string target;
};

Df df(const fs::path& p) {
    // -B1 makes df count in single bytes, and tail drops the heading line. The quotes hold a path
    // with spaces together.
    std::string cmd = "df -B1 --output=size,avail,target '" + p.string() + "' | tail -n 1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
    if (pipe) ::pclose(pipe);
    Df d;
    std::istringstream in(out);
    in >> d.size >> d.avail >> d.target;
    return d;
}

TEST(FreeSpace, MatchesDfAndMeasuresTheNearestExistingAncestor) {
    orv::testing::TempDir tmp{"orv-disk"};
    const Df want = df(tmp.path);
    ASSERT_GT(want.size, 0u);
    // Nothing below the temporary folder is created, file.txt included, so the longer paths must
    // all be measured at tmp.path.
    for (const fs::path& p : {tmp.path, tmp.path / "New" / "Deep" / "Client", tmp.path / "file.txt" / "x"}) {
        auto got = free_space(p);
        ASSERT_TRUE(got) << p;
        EXPECT_EQ(got->total, want.size) << p;
        EXPECT_EQ(got->mount, want.target) << p;
        // Other builds on this machine write while we look.
        const auto diff = got->free > want.avail ? got->free - want.avail : want.avail - got->free;
        // The larger value is the one subtracted from, since an unsigned difference would wrap. Up
        // to 1 GiB of drift is accepted.
        EXPECT_LT(diff, 1ull << 30) << p;
        EXPECT_LE(got->free, got->total);
    }
    EXPECT_EQ(free_space("/")->mount, "/");
    // A relative path with no existing part has no volume.
    EXPECT_FALSE(free_space("orv-no-such-folder/at/all"));
    // Compares addresses: each call must return the same object.
    EXPECT_EQ(&system_volumes(), &system_volumes());
    EXPECT_EQ(system_volumes().free_space(tmp.path)->mount, want.target);
}

TEST(FreeSpace, MountPointIsTheLongestCoveringOne) {
    // In mountinfo lines the fifth field is the mount point, with a space written as the octal
    // escape \040. The last line is malformed and must be passed over without spoiling the others.
    const std::string info =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:26 / /home rw shared:2 - ext4 /dev/sda2 rw\n"
        "31 30 0:27 / /home/p/my\\040games rw - ext4 /dev/sdb1 rw\n"
        "32 22 0:28 / /home2 rw - tmpfs tmpfs rw\n"
        "bad line\n";
    // A mount covers a path only at a whole component: "/home2/x" is not under "/home", and
    // "/home/p/my gamesX" falls back to "/home" although "/home/p/my games" is a textual prefix.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"},
        {"/etc/x", "/"},
        {"/home", "/home"},
        {"/home/p/x", "/home"},
        {"/home2/x", "/home2"},
        {"/home/p/my games/Client", "/home/p/my games"},
        {"/home/p/my gamesX", "/home"},
    };
    for (const auto& [path, mount] : cases) EXPECT_EQ(mount_point_of(info, path), mount) << path;
    // Without a root entry nothing covers /etc, so there is no answer to fall back on.
    EXPECT_EQ(mount_point_of("30 22 0:26 / /home rw - ext4 x rw\n", "/etc"), std::nullopt);
}

TEST(AllocatedBytes, SparseFilesHoldLessThanTheirLength) {
    orv::testing::TempDir tmp{"orv-alloc"};
    const fs::path full = tmp.path / "full", sparse = tmp.path / "sparse";
    orv::testing::spit(full, std::string(3 << 20, 'x'));
    orv::testing::spit(sparse, "");
    // Growing the file writes no data, so its length becomes 67108864 bytes while the new range is
    // a hole.
    fs::resize_file(sparse, 64 << 20);
    EXPECT_EQ(allocated_bytes(full), 3u << 20) << "a file written in full counts its length";
    ASSERT_TRUE(allocated_bytes(sparse));
    // Not compared with zero, as a file system may still allocate a little for it.
    EXPECT_LT(*allocated_bytes(sparse), 1u << 20);
    EXPECT_EQ(allocated_bytes(tmp.path / "none"), std::nullopt);
}

}  // namespace
}  // namespace orv::platform
