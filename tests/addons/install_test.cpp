// install_addons end to end: requirements, limits, verification while streaming, hostile archives,
// updates, and nothing left behind.
#include "addons_fixture.hpp"

namespace orv::addons::testing {
namespace {

class Install : public AddonsTest {
  protected:
    // Builds the same path as addon(), so id and version must be those of the record.
    std::size_t archive_hits(const std::string& id, const std::string& version = "1.0") {
        return host.hits("/files/" + id + "-" + version + ".zip");
    }
    // The events of the whole test so far are returned, earlier installs included.
    std::vector<json> progress() {
        std::vector<json> out;
        for (const auto& e : l.h.events("main"))
            if (e.event == "addons://progress") out.push_back(e.payload);
        return out;
    }
};

TEST_F(Install, RequirementsComeFirstAndInstalledOnesAreSkipped) {
    publish({simple("A", {"A"}, "1.0", {"B"}), simple("B", {"B"}, "1.0", {"C"}), simple("C", {"C"})});
    // C goes in alone first, so that the request for A finds one requirement present and one
    // missing.
    ASSERT_TRUE(install_ids({"C"}).ok);
    auto r = install_ids({"A"});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(states(r.value), (std::map<std::string, std::string>{
                                   {"A", "installed"}, {"B", "installed"}, {"C", "installed"}}));
    // Still the one download of the first call: the chain from A to B to C stopped at the
    // installed C.
    EXPECT_EQ(archive_hits("C"), 1u);
    EXPECT_EQ(archive_hits("B"), 1u);
    EXPECT_TRUE(fs::is_regular_file(addons_dir / "A" / "A.toc"));
    auto reg = registry_json();
    EXPECT_EQ(reg["folder"], addons_dir.string());
    // Files are recorded relative to AddOns, with a forward slash.
    EXPECT_EQ(reg["addons"]["B"], (json{{"version", "1.0"}, {"files", {"B/B.toc"}}}));

    // One event per piece: each addon's count starts again and ends at its size.
    auto events = progress();
    ASSERT_FALSE(events.empty());
    // A new id starts at 0, so its first event must already report some bytes. C counts too, from
    // its separate install; a second download of C would start low again and break the rising
    // order.
    std::map<std::string, std::uint64_t> last;
    for (const auto& e : events) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : e.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "downloaded", "total"}));
        const auto id = e["id"].get<std::string>();
        EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last[id]);
        last[id] = e["downloaded"].get<std::uint64_t>();
        EXPECT_LE(last[id], e["total"].get<std::uint64_t>());
    }
    EXPECT_EQ(last.size(), 3u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, RequestsThatCannotResolveFailBeforeAnyDownload) {
    // A and B require each other, so neither can be put first. K is sound and shows whether a bad
    // request still downloads its good part.
    publish({simple("A", {"A"}, "1.0", {"B"}), simple("B", {"B"}, "1.0", {"A"}), simple("K", {"K"})});
    struct Case {
        std::vector<std::string> ids;
        // The circle is reported with the same words as an unknown id, naming the addon asked for.
        // In the second case K could be installed, but one unknown id refuses the whole request.
        std::string text;
    } cases[] = {
        {{"A"}, "нет такого аддона: A"},
        {{"K", "nope"}, "нет такого аддона: nope"},
    };
    for (const auto& c : cases) {
        auto r = install_ids(c.ids);
        EXPECT_FALSE(r.ok);
        // A failed command answers with the player's text as a plain JSON string.
        EXPECT_EQ(r.value, json(c.text));
    }
    EXPECT_EQ(archive_hits("K") + archive_hits("A") + archive_hits("B"), 0u);
    // An empty request is not an error; it returns the current overview.
    auto none = install_ids({});
    ASSERT_TRUE(none.ok) << none.value;
    EXPECT_EQ(states(none.value)["K"], "absent");

    // The folder is still there, but without the game's executable it no longer counts as
    // installed.
    fs::remove(install / "Emf.exe");
    EXPECT_EQ(install_ids({"K"}).value, json("сначала установите игру"));
}

TEST_F(Install, TheirsIsLeftAlone) {
    publish({simple("T", {"T"}), simple("K", {"K"}, "1.0", {"T"})});
    // A folder with the addon's name and no registry record is taken as the player's own.
    fs::create_directories(addons_dir / "T");
    spit(addons_dir / "T" / "mine.lua", "player");
    // Asked for by itself, the addon gives an error, because silence would look like a successful
    // install.
    auto single = install_ids({"T"});
    EXPECT_EQ(
        single.value,
        json(
            "Addon T уже стоит, и поставил его не лаунчер. Чтобы не потерять ваши файлы, он его не трогает"));
    // A theirs requirement, or one of several requested, is skipped silently.
    auto r = install_ids({"K"});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(states(r.value), (std::map<std::string, std::string>{{"K", "installed"}, {"T", "theirs"}}));
    EXPECT_EQ(archive_hits("T"), 0u);
    EXPECT_EQ(slurp(addons_dir / "T" / "mine.lua"), "player");

    // A folder the player adds while the archive downloads stops the install, whatever was asked.
    const std::string zip = zip_of({{"Late/Late.toc", "## Title: Late"}});
    publish({addon("late", {"Late"}, zip), simple("K2", {"K2"})});
    // The folder appears when the archive is requested: after the first look at AddOns and before
    // the files are moved in. This exercises the second look.
    host.server().route("/files/late-1.0.zip", [this, zip](const orv::test::ServerRequest& rq) {
        fs::create_directories(addons_dir / "Late");
        return orv::test::bytes_reply(rq, zip);
    });
    // Two ids are sent because an addon seen as the player's at the start would be skipped
    // silently here. One that changes midway must still stop the install.
    auto after = install_ids({"late", "K2"});
    EXPECT_EQ(after.value,
              json("Addon late уже стоит, и поставил его не лаунчер. Чтобы не потерять ваши файлы, он "
                   "его не трогает"));
    // The player's folder is still empty, so no file was moved into it before the stop.
    EXPECT_TRUE(fs::is_empty(addons_dir / "Late"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, SizeAndDigestAreCheckedWhileStreaming) {
    const std::string zip = zip_of({{"Z/z.toc", std::string(5000, 'z')}});
    auto z = addon("Z", {"Z"}, zip);
    auto app = l.app();

    // Exactly the limit passes; one byte over is refused before any request.
    app->addons_config.tuning.max_archive = zip.size() - 1;
    publish({z});
    // The size in the record is enough to refuse, which is why the archive is not requested.
    EXPECT_EQ(install_ids({"Z"}).value, json("Addon Z: слишком большой архив"));
    EXPECT_EQ(archive_hits("Z"), 0u);
    app->addons_config.tuning.max_archive = zip.size();
    // The same digest in capitals must be accepted, since hex digits mean the same in either case.
    auto upper = z;
    upper["sha256"] = [&] {
        std::string s = z["sha256"].get<std::string>();
        // toupper is undefined for negative values, so the char goes through unsigned char first.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }();
    publish({upper});
    ASSERT_TRUE(install_ids({"Z"}).ok);
    // Z must be absent again; an installed Z would be skipped, and the cases below would download
    // nothing.
    ASSERT_TRUE(remove("Z").ok);

    // The player's short text of a checksum failure; the log names the addon.
    const std::string bad_sum = user_message(Error::checksum("Addon Z"));
    // An extra byte, a missing byte and other bytes of the right length all end in the same
    // checksum text. The two silent servers end by the stall limit of 400 ms from SetUp, whether
    // they stop after 100 bytes or send nothing.
    struct Case {
        std::string name;
        orv::test::Reply reply;
        std::string text;
    } cases[] = {
        {"one byte more", {.body = zip + "x"}, bad_sum},
        {"one byte less", {.body = zip.substr(0, zip.size() - 1)}, bad_sum},
        {"other bytes", {.body = std::string(zip.size(), 'q')}, bad_sum},
        {"stalled piece", {.body = zip, .stall_after = 100}, "Addon Z: сервер перестал отвечать"},
        {"no answer", {.never_answer = true}, "Addon Z: сервер перестал отвечать"},
    };
    publish({z});
    for (const auto& c : cases) {
        // Just the route changes; the published record keeps the right size and digest, so the
        // answer is what is at fault.
        host.server().route("/files/Z-1.0.zip",
                            [reply = c.reply](const orv::test::ServerRequest&) { return reply; });
        auto r = install_ids({"Z"});
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.value, json(c.text)) << c.name;
        EXPECT_FALSE(fs::exists(addons_dir / "Z")) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
    host.server().route("/files/Z-1.0.zip",
                        [](const orv::test::ServerRequest&) { return orv::test::text_reply(404, "no"); });
    EXPECT_FALSE(install_ids({"Z"}).ok);
    // The registry exists from the install and removal above, and none of the failed downloads
    // added an entry.
    EXPECT_EQ(registry_json()["addons"], json::object());
}

TEST_F(Install, HostileArchivesLeaveTheOldVersionAsItWas) {
    publish({simple("bag", {"Bag"}, "1.0")});
    ASSERT_TRUE(install_ids({"bag"}).ok);
    // The registry and one installed file are noted now, to show after each case that the refused
    // update changed neither.
    const std::string before = slurp(registry);
    const std::string old_toc = slurp(addons_dir / "Bag" / "Bag.toc");

    // In each case one thing is wrong with the content: a path that climbs out, a file outside a
    // folder, a folder not declared, another letter case, or no file at all. Names are matched
    // exactly, so "bag/a.lua" does not fit the declared "Bag".
    struct Case {
        std::string name;
        std::vector<ZipItem> items;
        std::string text;
    } cases[] = {
        {"climbs out", {{"Bag/a.lua", "a", 0}, {"../x.lua", "x", 0}}, "небезопасный путь в архиве: ../x.lua"},
        {"top-level file",
         {{"Bag/a.lua", "a", 0}, {"readme.txt", "r", 0}},
         "в архиве аддона не то, что ожидалось"},
        {"undeclared folder",
         {{"Bag/a.lua", "a", 0}, {"Other/b.lua", "b", 0}},
         "в архиве аддона не то, что ожидалось"},
        {"folder in another case", {{"bag/a.lua", "a", 0}}, "в архиве аддона не то, что ожидалось"},
        {"only folders", {{"Bag/", "", 0}, {"Bag/sub/", "", 0}}, "в архиве аддона не то, что ожидалось"},
    };
    for (const auto& c : cases) {
        const std::string zip = orv::test::make_zip(c.items);
        // addon() computes the digest from this very archive, so the checksum passes and the
        // refusal comes from the content. Version 2.0 makes it an update of the installed 1.0.
        publish({addon("bag", {"Bag"}, zip, "2.0")});
        auto r = install_ids({"bag"});
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.value, json(c.text)) << c.name;
        EXPECT_EQ(slurp(registry), before) << c.name;
        EXPECT_EQ(slurp(addons_dir / "Bag" / "Bag.toc"), old_toc) << c.name;
        // Seen from AddOns, "../x.lua" would land here in Interface.
        EXPECT_FALSE(fs::exists(l.tmp.path / "games" / "duskfall" / "Interface" / "x.lua")) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
    // A link entry is written as a plain file holding its target's name.
    publish({addon("bag", {"Bag"}, orv::test::make_zip({{"Bag/l", "/etc/passwd", 0, false, false, true}}),
                   "3.0")});
    ASSERT_TRUE(install_ids({"bag"}).ok);
    // is_symlink looks at the entry itself, whereas reading it would follow a link.
    EXPECT_FALSE(fs::is_symlink(addons_dir / "Bag" / "l"));
    EXPECT_EQ(slurp(addons_dir / "Bag" / "l"), "/etc/passwd");
}

TEST_F(Install, AnUpdateReplacesFilesAndDropsTheOnesItLacks) {
    publish(
        {addon("bag", {"Bag"},
               zip_of({{"Bag/Bag.toc", "## Version: 1"}, {"Bag/old.lua", "old"}, {"Bag/lib/x.lua", "x"}}))});
    ASSERT_TRUE(install_ids({"bag"}).ok);
    // The file is in an addon's folder but not in the registry, so the launcher has no claim to
    // it.
    spit(addons_dir / "Bag" / "player.txt", "keep me");
    publish(
        {addon("bag", {"Bag"}, zip_of({{"Bag/Bag.toc", "## Version: 2"}, {"Bag/new.lua", "new"}}), "2.0")});
    // The installed version differs from the published one, and that alone makes the state
    // "outdated".
    EXPECT_EQ(states(list().value)["bag"], "outdated");
    auto r = install_ids({"bag"});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(states(r.value)["bag"], "installed");
    EXPECT_EQ(slurp(addons_dir / "Bag" / "Bag.toc"), "## Version: 2");
    // Bag/old.lua was recorded by the first install and is missing from the new archive, so it is
    // removed. Its neighbour lib goes as well, once its one file is gone.
    EXPECT_FALSE(fs::exists(addons_dir / "Bag" / "old.lua"));
    EXPECT_FALSE(fs::exists(addons_dir / "Bag" / "lib"));
    // Removal follows the recorded file list, not the content of the folder, so the player's file
    // survives.
    EXPECT_EQ(slurp(addons_dir / "Bag" / "player.txt"), "keep me");
    // The record is replaced rather than merged: no old name remains.
    EXPECT_EQ(registry_json()["addons"]["bag"],
              (json{{"version", "2.0"}, {"files", {"Bag/Bag.toc", "Bag/new.lua"}}}));
}

TEST_F(Install, AMoveIntoAPlantedLinkIsRefused) {
    publish({simple("bag", {"Bag"}, "1.0")});
    ASSERT_TRUE(install_ids({"bag"}).ok);
    const std::string before = slurp(registry);
    // The folder is swapped for a link out of AddOns.
    const fs::path outside = l.tmp.path / "outside";
    fs::create_directories(outside);
    // The registry still calls the addon installed, so the next request is treated as an ordinary
    // update.
    fs::rename(addons_dir / "Bag", l.tmp.path / "moved");
    fs::create_directory_symlink(outside, addons_dir / "Bag");
    publish({simple("bag", {"Bag"}, "2.0")});
    // Followed blindly, Bag/Bag.toc would be written into the outside folder. The path has to be
    // checked on disk, as its text alone looks harmless.
    auto r = install_ids({"bag"});
    EXPECT_EQ(r.value, json("небезопасный путь: Bag/Bag.toc"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(slurp(registry), before);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, AFailureKeepsEarlierAddonsAndStopsTheRest) {
    // The second archive holds a folder that its record does not declare, so it fails after a good
    // download.
    publish({simple("one", {"One"}), addon("two", {"Two"}, zip_of({{"Wrong/x.lua", "x"}})),
             simple("three", {"Three"})});
    auto r = install_ids({"one", "two", "three"});
    EXPECT_EQ(r.value, json("в архиве аддона не то, что ожидалось"));
    EXPECT_TRUE(fs::exists(addons_dir / "One" / "One.toc"));
    // Addons are handled in the order asked, and the first failure ends the run before the next
    // download.
    EXPECT_EQ(archive_hits("three"), 0u);
    // "one" is on record although the command failed, so the registry must be written as addons
    // finish and not just at the end.
    auto reg = registry_json()["addons"];
    EXPECT_TRUE(reg.contains("one"));
    EXPECT_FALSE(reg.contains("two"));
}

}  // namespace
}  // namespace orv::addons::testing

namespace orv::addons::testing {
namespace {

TEST_F(Install, TheArchiveWaitsInAPrivateFileThatGoesAfterwards) {
    const std::string zip = zip_of({{"Z/z.toc", std::string(5000, 'z')}});
    publish({addon("Z", {"Z"}, zip)});
    // Raises the 400 ms from SetUp, so the half-filled file stays long enough to be looked at.
    l.app()->addons_config.tuning.stall = std::chrono::seconds(2);
    host.server().route("/files/Z-1.0.zip", [zip](const orv::test::ServerRequest&) {
        return orv::test::Reply{.body = zip, .stall_after = 100};
    });
    // invoke returns at once, unlike the blocking helpers, so the test can look at the disk while
    // the download hangs.
    auto call_id = l.h.invoke("main", "install_addons", {{"gameId", kGame}, {"ids", {"Z"}}});
    fs::path seen;
    // Pumping lets the launcher work between looks. The error code matters here because the
    // temporary folder may not exist at the first ones.
    ASSERT_TRUE(l.h.pump_until([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(temp, ec)) seen = e.path();
        return !seen.empty();
    }));
    // The name is ".tmp" and six more characters, ten in all.
    EXPECT_EQ(seen.filename().string().substr(0, 4), ".tmp");
    EXPECT_EQ(seen.filename().string().size(), 10u);
    // An exact comparison: a single permission for group or others would fail it.
    EXPECT_EQ(fs::status(seen).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    auto r = l.h.wait_reply(call_id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, json("Addon Z: сервер перестал отвечать"));
    // The download failed, and the file must go in that case too.
    EXPECT_FALSE(fs::exists(seen));
}

}  // namespace
}  // namespace orv::addons::testing
