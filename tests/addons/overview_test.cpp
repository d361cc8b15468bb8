// The overview on real AddOns folders and registry files: states, the player's own addons, the reply.
#include "addons_fixture.hpp"

#include "addons/registry.hpp"

namespace orv::addons::testing {
namespace {

// Compares what the registry file claims with the folders actually on disk, and checks the states
// and the player's own addons that result. Tests write the registry as raw JSON and create folders
// by hand, then call list(), which reads both afresh, so one test can change the disk and ask
// again. The record counts only when it reads completely and names the current AddOns folder;
// otherwise the addons on disk are treated as the player's. Other tests call the registry's read
// and save functions directly to fix the accepted input and the exact bytes written.
class Overview : public AddonsTest {
  protected:
    // Writes the text directly instead of calling the save function, so a test can record another
    // folder or files that do not exist.
    void write_registry(json addons, const fs::path& folder) {
        fs::create_directories(registry.parent_path());
        spit(registry, json{{"folder", folder.string()}, {"addons", std::move(addons)}}.dump());
    }
    void write_registry(json addons) { write_registry(std::move(addons), addons_dir); }
    void folder(const std::string& name, const std::string& toc_name = "", const std::string& toc = "") {
        fs::create_directories(addons_dir / name);
        if (!toc_name.empty()) spit(addons_dir / name / toc_name, toc);
    }
    json own() {
        auto r = list();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns json.
        EXPECT_TRUE(r.ok) << r.value;
        return r.value["own"];
    }
};

TEST_F(Overview, StatesFollowTheRegistryAndTheDisk) {
    publish({simple("theirs", {"T"}), simple("split", {"S1", "S2"}), simple("old", {"O"}, "1.1"),
             simple("tenth", {"X"}, "1.1"), simple("fine", {"F"}, "2.0"), simple("gone", {"G"})});
    // Only folders are created below, never these files, so the states rest on folders and
    // recorded names. For split, the record reaches S1 but not S2, which makes the addon the
    // player's. For tenth, "1.10" against "1.1" is outdated because they differ as text, and the
    // recorded x still matches the folder X despite its case.
    write_registry({{"split", {{"version", "1.0"}, {"files", {"S1/a.lua"}}}},
                    {"old", {{"version", "1.0"}, {"files", {"O/o.lua"}}}},
                    {"tenth", {{"version", "1.10"}, {"files", {"x/x.lua"}}}},
                    {"fine", {{"version", "2.0"}, {"files", {"F/f.lua"}}}},
                    {"gone", {{"version", "1.0"}, {"files", {"G/g.lua"}}}}});
    for (auto f : {"T", "S1", "S2", "O", "X", "F"}) folder(f);
    auto s = states(list().value);
    EXPECT_EQ(s, (std::map<std::string, std::string>{{"theirs", "theirs"},
                                                     {"split", "theirs"},
                                                     {"old", "outdated"},
                                                     {"tenth", "outdated"},
                                                     {"fine", "installed"},
                                                     {"gone", "absent"}}));
    fs::remove(addons_dir / "T");
    // S1 is still there, but an addon with one of its folders missing counts as absent, whatever
    // the registry says.
    fs::remove(addons_dir / "S2");
    s = states(list().value);
    EXPECT_EQ(s["theirs"], "absent");
    EXPECT_EQ(s["split"], "absent");

    // A registry made for another folder (a folder name in another case) is a fresh record.
    auto other = addons_dir.parent_path() / "Addons";
    // With the record set aside, folder F is on disk without an owner, hence "theirs". The next
    // write shows that extra trailing slashes still name the same folder.
    write_registry({{"fine", {{"version", "2.0"}, {"files", {"F/f.lua"}}}}}, other);
    EXPECT_EQ(states(list().value)["fine"], "theirs");
    write_registry({{"fine", {{"version", "2.0"}, {"files", {"F/f.lua"}}}}}, addons_dir.string() + "//");
    EXPECT_EQ(states(list().value)["fine"], "installed");
}

TEST_F(Overview, RegistryFilesThatDoNotReadGiveAFreshRecord) {
    const json entry = {{"fine", {{"version", "2.0"}, {"files", {"F/f.lua"}}}}};
    const std::string good = json{{"folder", addons_dir.string()}, {"addons", entry}}.dump();
    struct Case {
        std::string body;
        // Whether the record is used. Space around the object is accepted, but a second value, a
        // repeated key, a missing folder or an entry without files rejects the whole record, not
        // just the faulty part.
        bool read;
    } cases[] = {
        {good, true},
        {"  " + good + "\n", true},
        {good + " {}", false},
        {good + " x", false},
        {json{{"folder", addons_dir.string()}}.dump(), true},  // no addons: an empty record of that folder
        {json{{"folder", addons_dir.string()}, {"addons", {{"fine", {{"version", "2.0"}}}}}}.dump(), false},
        {R"({"folder":")" + addons_dir.string() + R"(","folder":"x","addons":{}})", false},
        {json{{"addons", entry}}.dump(), false},
    };
    for (const auto& c : cases) {
        fs::create_directories(registry.parent_path());
        spit(registry, c.body);
        Record r = read_addons_registry(registry, addons_dir);
        // A rejected file is not reported as an error: the caller gets an empty record that
        // already carries the current folder.
        EXPECT_EQ(r.folder, addons_dir) << c.body;
        // The row without addons reads well yet holds no "fine", so the body is searched too
        // before the entry is expected.
        EXPECT_EQ(r.addons.count("fine") == 1, c.read && c.body.find("\"addons\"") != std::string::npos)
            << c.body;
        EXPECT_EQ(slurp(registry), c.body) << "reading never touches the file";
    }
}

TEST_F(Overview, SavedRegistryIsCompactInByteOrder) {
    // alpha is given first but saved second, since the byte of "Z" (0x5A) is below that of "a"
    // (0x61). The files of an entry keep their given order, z before y.
    Record r{addons_dir, {{"alpha", {"1", {"A/a.lua"}}}, {"Zed", {"2", {"Z/z.lua", "Z/y.lua"}}}}};
    ASSERT_TRUE(save_addons_registry(registry, r).ok());
    EXPECT_EQ(
        slurp(registry),
        R"({"folder":")" + addons_dir.string() +
            R"(","addons":{"Zed":{"version":"2","files":["Z/z.lua","Z/y.lua"]},"alpha":{"version":"1","files":["A/a.lua"]}}})");
    EXPECT_FALSE(fs::exists(registry.string() + ".tmp"));
    // Saving over an existing file replaces it entirely; nothing of the two earlier entries may
    // remain.
    ASSERT_TRUE(save_addons_registry(registry, Record{addons_dir, {}}).ok());
    EXPECT_EQ(slurp(registry), R"({"folder":")" + addons_dir.string() + R"(","addons":{}})");
    EXPECT_EQ(read_addons_registry(registry, addons_dir), (Record{addons_dir, {}}));
}

TEST_F(Overview, OwnAddonsAreFilteredReadAndGrouped) {
    publish({simple("bag", {"Bag"})});
    // Recorded but no longer in the list, so it is shown as the player's own, with version 3.1
    // from its header rather than 1 from the registry.
    write_registry({{"retired", {{"version", "1"}, {"files", {"Retired/r.lua"}}}}});
    // Folders that start with this prefix and its underscore are left out in either case; HalvaneX
    // has no underscore and stays.
    folder("Halvane_AuctionUI", "Halvane_AuctionUI.toc", "## Title: Game");
    folder("halvane_", "halvane_.toc", "## Title: Game");
    folder("HalvaneX", "HalvaneX.toc", "## Title: HalvaneX");
    // Matches the listed folder Bag when case is ignored, so it must not appear a second time as
    // the player's own.
    folder("BAG", "BAG.toc", "## Title: Listed in another case");
    folder("Retired", "Retired.toc", "## Title: Retired\n## Version: |cffff0000 3.1|r");
    folder("NoToc", "readme.txt", "x");
    folder("Main", "Main.toc", "## Title: Plain");
    // This header wins over Main.toc, so the name is Mainline and not Plain. Dash below shows that
    // the form with a hyphen is enough by itself.
    spit(addons_dir / "Main" / "Main_Mainline.toc", "## Title: Mainline");
    folder("Dash", "Dash-Mainline.toc", "## Title: Dashed");
    folder("Bom", "Bom.toc", "\xEF\xBB\xBF## Title: Crlf\r\n## Version: 2\r\n");
    folder("beta", "beta.toc", "## Title: beta");
    folder("gamma", "gamma.toc", "## Title: gamma");
    folder("Alpha", "Alpha.toc", "## Title: Alpha");
    folder("A", "A.toc", "## Title: |cff00ff00Great|r Addon |TInterface\\x:16|t\n## X-Vault-ID: 42");
    folder("A_Options", "A_Options.toc", "## Title: Options\n## X-Vault-ID: 42");
    // B shares no vault id with A, but its project id 9 also appears in B2, and one common id is
    // enough to group them.
    folder("B", "B.toc", "## Title: |T x |t\n## X-Vault-ID: 43\n## X-Forge-Project-ID: 9");
    folder("B2", "B2.toc", "## X-Forge-Project-ID: 9");
    spit(addons_dir / "loose.toc", "## Title: a file");
    fs::create_directories(l.tmp.path / "elsewhere" / "Linked");
    spit(l.tmp.path / "elsewhere" / "Linked" / "Linked.toc", "## Title: Linked");
    // A linked folder is listed like a real one, while loose.toc above is skipped because it is
    // not in a folder of its own.
    fs::create_directory_symlink(l.tmp.path / "elsewhere" / "Linked", addons_dir / "Linked");

    auto names = [](const json& own) {
        std::vector<std::string> out;
        for (const auto& o : own) out.push_back(o["name"].get<std::string>());
        return out;
    };
    const json o = own();
    // Sorted by shown name without regard to case: in byte order, beta would come after Retired.
    EXPECT_EQ(names(o),
              (std::vector<std::string>{"Alpha", "B", "beta", "Crlf", "Dashed", "gamma", "Great Addon",
                                        "HalvaneX", "Linked", "Mainline", "Retired"}))
        << o.dump(1);
    // A missing name gives null, so the comparisons below fail with a message instead of throwing.
    auto find = [&](const std::string& name) {
        for (const auto& e : o)
            if (e["name"] == name) return e;
        return json();
    };
    EXPECT_EQ(find("Great Addon"),
              (json{{"name", "Great Addon"}, {"version", ""}, {"folders", {"A", "A_Options"}}}));
    // The first folder of a group names it; a title of escapes only gives its folder's name.
    EXPECT_EQ(find("B")["folders"], (json{"B", "B2"}));
    EXPECT_EQ(find("Retired")["version"], "3.1");
    EXPECT_EQ(find("Crlf")["version"], "2");
}

TEST_F(Overview, ReplyKeepsItsKeyOrder) {
    auto a = simple("bag", {"Bag"});
    a["summary"] = "s";
    a["features"] = {"f"};
    a["icon"] = "i.png";
    publish({a}, {{{"id", "s"}, {"name", "S"}, {"addons", {"bag"}}}});
    auto r = list();
    ASSERT_TRUE(r.ok);
    std::vector<std::string> top, keys;
    for (const auto& [k, v] : r.value.items()) top.push_back(k);
    for (const auto& [k, v] : r.value["addons"][0].items()) keys.push_back(k);
    EXPECT_EQ(top, (std::vector<std::string>{"ready", "addons", "sets", "own"}));
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "name", "author", "category", "summary", "features", "tested",
                                        "command", "released", "icon", "images", "page", "version", "url",
                                        "sha256", "size", "folders", "requires", "state"}));
    // The library keeps signed and unsigned integers apart, so this fails for a size stored as
    // signed even when the number is the same.
    EXPECT_TRUE(r.value["addons"][0]["size"].is_number_unsigned());
}

}  // namespace
}  // namespace orv::addons::testing
