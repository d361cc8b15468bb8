// remove_addon and open_addons_folder on real folders: only recorded files, never through a link.
#include "addons_fixture.hpp"

namespace orv::addons::testing {
namespace {

class Remove : public AddonsTest {
  protected:
    void SetUp() override {
        AddonsTest::SetUp();
        if (HasFatalFailure()) return;
        publish({addon("deep", {"A"}, zip_of({{"A/B/c.lua", "c"}, {"A/d.lua", "d"}, {"A/e.lua", "e"}}))});
        ASSERT_TRUE(install_ids({"deep"}).ok);
    }
};

TEST_F(Remove, FilesThenEmptiedFoldersDeepestFirst) {
    auto r = remove("deep");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, json(nullptr));
    EXPECT_FALSE(fs::exists(addons_dir / "A"));
    EXPECT_TRUE(fs::is_directory(addons_dir));
    EXPECT_EQ(registry_json()["addons"], json::object());
    // An id the registry does not know: null, the registry written again.
    fs::remove(registry);
    EXPECT_EQ(remove("ghost").value, json(nullptr));
    EXPECT_TRUE(fs::exists(registry));
}

TEST_F(Remove, APlayersFileKeepsItsFolder) {
    spit(addons_dir / "A" / "B" / "notes.txt", "mine");
    ASSERT_TRUE(remove("deep").ok);
    EXPECT_EQ(slurp(addons_dir / "A" / "B" / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(addons_dir / "A" / "d.lua"));
    EXPECT_FALSE(fs::exists(addons_dir / "A" / "B" / "c.lua"));
}

TEST_F(Remove, AFileThatWillNotGoKeepsItsEntryUntilARetry) {
    // Permission bits do not stop root: a recorded file turned into a folder with something in it does.
    fs::remove(addons_dir / "A" / "d.lua");
    fs::create_directories(addons_dir / "A" / "d.lua" / "inner");
    auto r = remove("deep");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value.get<std::string>().rfind("не удалось удалить A/d.lua: ", 0), 0u) << r.value;
    EXPECT_EQ(registry_json()["addons"]["deep"], (json{{"version", "1.0"}, {"files", {"A/d.lua"}}}));
    EXPECT_FALSE(fs::exists(addons_dir / "A" / "e.lua"));
    EXPECT_FALSE(fs::exists(addons_dir / "A" / "B"));

    fs::remove_all(addons_dir / "A" / "d.lua");
    ASSERT_TRUE(remove("deep").ok);
    EXPECT_FALSE(fs::exists(addons_dir / "A"));
    EXPECT_EQ(registry_json()["addons"], json::object());
}

TEST_F(Remove, AFailedRegistrySaveIsTheAnswer) {
    // A folder where the temporary sibling goes: the save fails, and that is the answer even when a file
    // failed too.
    fs::remove(addons_dir / "A" / "d.lua");
    fs::create_directories(addons_dir / "A" / "d.lua" / "inner");
    fs::create_directories(registry.string() + ".tmp/x");
    auto r = remove("deep");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value.get<std::string>().find("не удалось удалить"), std::string::npos) << r.value;
    EXPECT_FALSE(fs::exists(addons_dir / "A" / "e.lua"));
}

TEST_F(Remove, DeletionNeverFollowsALinkOutOfAddOns) {
    const fs::path outside = l.tmp.path / "outside";
    fs::create_directories(outside / "B");
    spit(outside / "victim.lua", "keep");
    // A recorded file that is a link to a file outside, and a recorded folder that is a link outside.
    fs::remove(addons_dir / "A" / "e.lua");
    fs::create_symlink(outside / "victim.lua", addons_dir / "A" / "e.lua");
    fs::remove_all(addons_dir / "A" / "B");
    fs::create_directory_symlink(outside, addons_dir / "A" / "B");
    ASSERT_TRUE(remove("deep").ok);
    EXPECT_EQ(slurp(outside / "victim.lua"), "keep");
    EXPECT_TRUE(fs::is_directory(outside / "B"));
    EXPECT_EQ(registry_json()["addons"], json::object());
}

TEST_F(Remove, WithoutAClientNothingIsTouchedAndTheFolderCannotOpen) {
    const std::string before = slurp(registry);
    fs::remove(install / "Emf.exe");
    EXPECT_EQ(remove("deep").value, json(nullptr));
    EXPECT_TRUE(fs::exists(addons_dir / "A" / "d.lua"));
    EXPECT_EQ(slurp(registry), before);
    EXPECT_EQ(call("open_addons_folder", {{"gameId", kGame}}).value, json("сначала установите игру"));
}

TEST_F(Remove, OpenAddonsFolderCreatesItFirst) {
    fs::remove_all(install / "Interface");
    auto r = call("open_addons_folder", {{"gameId", kGame}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(fs::is_directory(addons_dir));
    EXPECT_EQ(l.h.opened().back(), "path:" + addons_dir.string());
    // The catalog's lookup errors come through.
    {
        auto app = l.app();
        std::unique_lock lock(app->settings.mu);
        app->settings.value.install_paths["rimefall"] = install;
    }
    EXPECT_EQ(call("open_addons_folder", {{"gameId", "rimefall"}}).value, json("игра rimefall не найдена"));
}

}  // namespace
}  // namespace orv::addons::testing
