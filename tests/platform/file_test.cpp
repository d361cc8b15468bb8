// The file layer's own rules: the fault seam's matching, links never followed where asked, disk space.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.hpp"
#include "platform/file.hpp"
#include "platform/file_faults.hpp"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(FileFaultSeam, MatchesByOperationPathCountAndSkip) {
    struct Case {
        const char* name;
        // The rule under test; its error is also the errno value that a failed open must report.
        FileFault rule;
        std::vector<bool> fails;  // five opens of "x.orvpart" (an end-anchored rule also sees "x.orvpart.idx")
    };
    // In "twice after one", after = 1 lets call 0 through, times = 2 fails calls 1 and 2, and the
    // rule is then used up. With times = -1 it is never used up.
    const Case cases[] = {
        {"one-shot", {.op = FileOp::Open, .path_contains = "orvpart", .error = EACCES}, {true, false, false, false, false}},
        {"other op", {.op = FileOp::Write, .path_contains = "orvpart", .error = EACCES}, {false, false, false, false, false}},
        {"twice after one", {.op = FileOp::Open, .path_contains = "orvpart", .error = EIO, .times = 2, .after = 1},
         {false, true, true, false, false}},
        {"always, at the end only",
         {.op = FileOp::Open, .path_contains = ".orvpart", .error = ENOSPC, .times = -1, .at_end = true},
         {true, true, true, true, true}},
    };
    TempDir t;
    // Both names contain ".orvpart" but only the first ends with it, which is what at_end tells
    // apart.
    const fs::path part = t.path / "x.orvpart", idx = t.path / "x.orvpart.idx";
    for (const Case& c : cases) {
        // Lives for one case, so a rule that never runs out cannot reach the next case or the
        // final open.
        FileFaults faults;
        faults.add(c.rule);
        std::size_t failed = 0;
        for (std::size_t i = 0; i < c.fails.size(); ++i) {
            auto f = File::open(part, OpenOptions::updating(true));
            EXPECT_EQ(!f.ok(), c.fails[i]) << c.name << " call " << i;
            if (!f.ok()) {
                ++failed;
                EXPECT_EQ(f.failure().op, FileOp::Open);
                EXPECT_EQ(f.failure().raw(), c.rule.error) << c.name;
            }
            // Opened while the endless rule is active. It must succeed, and it must not add to the
            // hits compared below.
            if (i == 0 && c.rule.at_end) {
                EXPECT_TRUE(File::open(idx, OpenOptions::updating(true)).ok()) << c.name;
            }
        }
        // Only injected failures count as hits; calls skipped by after or not matched by the rule
        // do not.
        EXPECT_EQ(faults.hits(), failed) << c.name;
    }
    // Cleared with the guard.
    EXPECT_TRUE(File::open(part, OpenOptions::reading()).ok());
}

TEST(FileLayer, AtomicWriteNeverFollowsALinkAndRenameFaultsNameEitherPath) {
    TempDir t;
    const fs::path target = t.path / "target", file = t.path / "f.json";
    testing::spit(target, "keep");
    // The link sits where the temporary file goes, so following it would overwrite target. The
    // write has to stop at the open with ELOOP, before any data is written.
    fs::create_symlink(target, tmp_sibling(file));
    auto w = write_file_atomic(file, "new");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.failure().op, FileOp::Open);
    EXPECT_EQ(w.failure().raw(), ELOOP);
    EXPECT_EQ(testing::slurp(target), "keep");

    // With the link still there the next write would fail at the open and never reach the rename.
    fs::remove(tmp_sibling(file));
    FileFaults faults;
    faults.fail(FileOp::Rename, "f.json", EACCES);  // matches the destination, not the ".tmp" source alone
    auto r = write_file_atomic(file, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().op, FileOp::Rename);
    EXPECT_FALSE(fs::exists(file));
    // The fault has been spent by the first rename, and whatever the failed attempt left behind
    // must not block a second one.
    EXPECT_TRUE(write_file_atomic(file, "new").ok());
    EXPECT_EQ(testing::slurp(file), "new");
}

TEST(FileLayer, DiskSpaceOfAFolderNotMadeYetIsThatOfItsNearestAncestor) {
    TempDir t;
    auto here = disk_space(t.path);
    auto deeper = disk_space(t.path / "not" / "made" / "yet");
    ASSERT_TRUE(here.ok());
    ASSERT_TRUE(deeper.ok());
    EXPECT_GT(here->total, 0u);
    // Totals are compared because the available space can change between the two calls.
    EXPECT_EQ(deeper->total, here->total);
    EXPECT_LE(deeper->available, deeper->total);
    testing::spit(t.path / "plain", "x");
    // The climb to an ancestor is for missing folders only. A plain file in the middle of the path
    // is an error, not a place to measure from.
    EXPECT_EQ(disk_space(t.path / "plain" / "below").failure().raw(), ENOTDIR);
}

}  // namespace
}  // namespace orv::platform
