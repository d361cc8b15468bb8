// clear_partials: only the engine's partial files and sidecars go, links are never entered.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/partials.hpp"
#include "support/temp_dir.hpp"

namespace orv::install {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::spit;

Result<json> clear(JobsMap& jobs, const SharedSettings& settings) {
    // Runs the command as a call for the one game these tests use, so each step below differs just
    // in the jobs map and settings it passes.
    shell::Invoke inv("clear_partials", json{{"gameId", "duskfall"}}, "main", {});
    return cmd_clear_partials(jobs, settings, inv);
}

TEST(ClearPartials, CountsAndDeletesOnlyPartialsOutsideLinks) {
    testing::TempDir tmp{"orv-partials"};
    auto root = tmp.path / "game";
    auto outside = tmp.path / "outside";
    fs::create_directories(root / "data");
    fs::create_directories(outside);
    // The expected count adds both files: 2 * 1024 * 1024 + 200 = 2097352, so the sidecar's bytes
    // count as well.
    spit(root / "data" / "a.bin.orvpart", std::string(2 * 1024 * 1024, 'x'));
    spit(root / "data" / "a.bin.orvpart.idx", std::string(200, 'i'));
    // Two near misses: the suffix in capitals, and the suffix with another one after it. Both must
    // stay.
    spit(root / "b.ORVPART", "keep");
    spit(root / "c.orvpart.bak", "keep");
    spit(outside / "d.orvpart", "not ours to clear");
    // The link sits inside the game folder but leads out of it; following it would delete
    // d.orvpart.
    fs::create_directory_symlink(outside, root / "link");

    JobsMap jobs;
    SharedSettings settings;
    auto none = clear(jobs, settings);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(user_message(none.error()), "папка установки не выбрана");

    settings.value.install_paths["duskfall"] = root;
    auto r = clear(jobs, settings);
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    EXPECT_EQ(*r, json(2097352));
    EXPECT_EQ(jobs.size(), 0u) << "the command's own claim on the game is released";
    EXPECT_FALSE(fs::exists(root / "data" / "a.bin.orvpart"));
    EXPECT_FALSE(fs::exists(root / "data" / "a.bin.orvpart.idx"));
    EXPECT_TRUE(fs::exists(root / "b.ORVPART"));
    EXPECT_TRUE(fs::exists(root / "c.orvpart.bak"));
    EXPECT_TRUE(fs::exists(outside / "d.orvpart"));

    // An entry in the map stands for a running job, whose partials must not be pulled away.
    ASSERT_TRUE(jobs.insert_if_absent("duskfall", new_job_progress()));
    auto busy = clear(jobs, settings);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(user_message(busy.error()), "сначала остановите загрузку");

    // A fresh map is needed, since the other one still holds the claim and would refuse. A missing
    // folder counts as nothing to clear.
    JobsMap idle;
    settings.value.install_paths["duskfall"] = tmp.path / "gone";
    auto gone = clear(idle, settings);
    ASSERT_TRUE(gone.ok());
    EXPECT_EQ(*gone, json(0));
}

}  // namespace
}  // namespace orv::install
