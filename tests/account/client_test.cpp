// Where a game's client is and whether it runs: candidates on disk, injected process tables, and the
// stand-in client started for real.
#include <gtest/gtest.h>

#include "account/services.hpp"
#include "platform/process.hpp"
#include "support/fake_game_client.hpp"
#include "support/temp_dir.hpp"

namespace orv::account::testing {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempDir;
using platform::ProcessEntry;

// The one message for a failed search, whether the game names candidates or relies on the fallback
// names.
constexpr const char* kNotFound = "Игровой клиент не найден в папке установки. Попробуйте проверить файлы.";

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    orv::testing::spit(p, "MZ");
}

// The arguments come as x64, x86, but the executable aggregate is filled x86 first. Swapping the
// two in either place would turn the search order in the tests around.
catalog::Game game_with(std::string id, std::string x64, std::string x86) {
    catalog::Game g;
    g.id = std::move(id);
    g.executable = {std::move(x86), std::move(x64)};
    return g;
}

TEST(LocateClient, CandidatesInOrder) {
    struct Case {
        const char* name;
        std::string x64, x86;
        std::vector<std::string> files, folders;
        std::string want;  // relative to the folder; empty: not found
    };
    // The game's own x64 name is tried first, then its x86 name, then fixed fallback names. An
    // empty name is skipped. The fallbacks differ partly by letter case alone, as with the folder
    // "Emf.exe" beside the file "EmF.exe", so these rows need a file system that tells case apart.
    const std::vector<Case> cases = {
        {"x64 before x86", "Bin/Game64.exe", "Bin/Game.exe", {"Bin/Game64.exe", "Bin/Game.exe"}, {}, "Bin/Game64.exe"},
        {"missing x64 gives x86", "Bin/Game64.exe", "Bin/Game.exe", {"Bin/Game.exe"}, {}, "Bin/Game.exe"},
        {"backslashes separate", "", "Bin\\Game.exe", {"Bin/Game.exe"}, {}, "Bin/Game.exe"},
        {"both empty: Emf.exe", "", "", {"Emf.exe", "Emf64.exe"}, {}, "Emf.exe"},
        {"fallbacks in order", "", "", {"Emf64.exe", "EmF.exe", "Emf-64.exe"}, {}, "Emf-64.exe"},
        {"last fallback", "", "", {"Emf64.exe"}, {}, "Emf64.exe"},
        {"a folder is passed over", "Game.exe", "", {"EmF.exe"}, {"Game.exe", "Emf.exe"}, "EmF.exe"},
        {"nothing there", "Game.exe", "Other.exe", {"readme.txt"}, {"Emf.exe"}, ""},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps one case's files from satisfying a later one.
        TempDir tmp("orv-locate");
        for (const auto& f : c.files) touch(tmp.path / f);
        // A folder with a candidate's name must not be taken for the client; the search goes on to
        // the next name.
        for (const auto& d : c.folders) fs::create_directories(tmp.path / d);
        auto got = locate_game_executable(game_with("g", c.x64, c.x86), tmp.path);
        if (c.want.empty()) {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(user_message(got.error()), kNotFound) << c.name;
        } else {
            ASSERT_TRUE(got.ok()) << c.name;
            // Both sides are normalized because the result may be spelled differently, for
            // instance after backslashes in the catalog, and the temporary folder may itself lie
            // behind a link.
            EXPECT_EQ(fs::weakly_canonical(*got), fs::weakly_canonical(tmp.path / c.want)) << c.name;
        }
    }
}

TEST(LocateClient, AbsoluteCandidateIsTestedWhereItPointsAndLinksAreFollowed) {
    TempDir install("orv-locate"), elsewhere("orv-elsewhere");
    touch(elsewhere.path / "Real.exe");
    // The install folder stays empty, so the file can only be found if the absolute path is used
    // as it stands and not looked up below that folder.
    auto got = locate_game_executable(game_with("g", (elsewhere.path / "Real.exe").string(), ""), install.path);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, elsewhere.path / "Real.exe");

    fs::create_symlink(elsewhere.path / "Real.exe", install.path / "Emf.exe");
    got = locate_game_executable(game_with("g", "", ""), install.path);
    ASSERT_TRUE(got.ok());
    // The link's own path is returned, not its target. Resolving it is left to the comparison with
    // running processes.
    EXPECT_EQ(*got, install.path / "Emf.exe");
    fs::create_symlink(install.path / "gone.exe", install.path / "Emf-64.exe");  // a dangling link is no file
    // This removes the link and not Real.exe. The dangling Emf-64.exe is then the only candidate
    // left in the folder, so the search has to fail.
    fs::remove(install.path / "Emf.exe");
    EXPECT_FALSE(locate_game_executable(game_with("g", "", ""), install.path).ok());
}

TEST(ClientProcess, PathAndNameRules) {
    const fs::path client = "/games/Duskfall/Bin/Emf.exe";
    // Paths are folded to backslashes and lower case, with non-ASCII letters included. Process
    // names, in contrast, fold ASCII letters only.
    EXPECT_EQ(normalize_exe_path("/Games/ÄÖ/Bin/EMF.exe"), "\\games\\äö\\bin\\emf.exe");
    struct Case {
        const char* name;
        ProcessEntry p;
        bool want;
    };
    // A known path decides alone: the same name in another folder is no match. The name counts
    // only when the path is absent or empty, as it can be for a process whose path cannot be read.
    const std::vector<Case> cases = {
        {"same path", {"Emf.exe", fs::path("/games/Duskfall/Bin/Emf.exe")}, true},
        {"other letter case", {"EMF.EXE", fs::path("/GAMES/duskfall/bin/EMF.EXE")}, true},
        {"backslashes", {"Emf.exe", fs::path("\\games\\Duskfall\\Bin\\Emf.exe")}, true},
        {"same name elsewhere, path known", {"Emf.exe", fs::path("/other/Emf.exe")}, false},
        {"unreadable path, name in other case", {"eMF.exe", std::nullopt}, true},
        {"empty path counts as unreadable", {"EMF.EXE", fs::path()}, true},
        {"unreadable path, other name", {"Emf64.exe", std::nullopt}, false},
        {"name folds ASCII only", {"Emf.exé", std::nullopt}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_client_process(c.p, client), c.want) << c.name;
    EXPECT_FALSE(is_client_process({"emf.exé", std::nullopt}, "/g/Emf.exÉ"));  // non-ASCII letters must match
}

// Holds the three inputs of the running check: the install folders, the catalog and a process
// table the test writes itself. No real process is needed unless a test leaves the snapshot out.
struct Installed : ::testing::Test {
    TempDir tmp{"orv-running"};
    SharedSettings settings;
    catalog::CatalogSlot slot;
    std::vector<ProcessEntry> table;
    // The lambda reads the table at the moment of the call, so a test may fill or change it after
    // the fixture is built.
    ProcessSnapshot snapshot = [this] { return table; };

    // Puts the executable on disk and registers its folder under the id. The canonical path is
    // returned because that is the form used for entries in the process table.
    fs::path install(const std::string& id, const std::string& exe_name) {
        fs::path folder = tmp.path / id;
        touch(folder / exe_name);
        settings.value.install_paths[id] = folder;
        return fs::canonical(folder / exe_name);
    }
    // The list is filled before it goes into the slot. Until this is called the slot has no
    // catalog, a state the first check of the next test relies on.
    void catalog_of(std::vector<catalog::Game> games) {
        auto c = std::make_shared<catalog::Catalog>();
        c->games = std::move(games);
        slot.replace(std::move(c));
    }
};

TEST_F(Installed, RunningGameFindsTheSecondOfTwoAndNothingWithoutCatalogOrFolder) {
    auto first = game_with("first", "", "");
    auto second = game_with("second", "Second.exe", "");
    fs::path second_exe = install("second", "Second.exe");
    install("first", "Emf.exe");
    table = {{"bash", fs::path("/usr/bin/bash")}, {"Second.exe", second_exe}};

    // The folder and the process already match, so the missing catalog is the only reason for
    // finding nothing.
    EXPECT_EQ(running_game(slot, settings, snapshot), std::nullopt);  // before the catalog is loaded
    catalog_of({first, second});
    // The first game is installed too but has no process, so the search has to continue past it.
    EXPECT_EQ(running_game(slot, settings, snapshot), "second");
    EXPECT_FALSE(is_game_running(settings, first, snapshot));

    // The process stays in the table. Without an install folder there is no client path to compare
    // it with, so the game no longer counts as running.
    settings.value.install_paths.erase("second");
    EXPECT_FALSE(is_game_running(settings, second, snapshot));
    EXPECT_EQ(running_game(slot, settings, snapshot), std::nullopt);
}

TEST_F(Installed, ClientPathIsComparedWithItsLinksResolved) {
    fs::path real = install("real", "Emf.exe");
    fs::create_directory_symlink(tmp.path / "real", tmp.path / "via-link");
    settings.value.install_paths["linked"] = tmp.path / "via-link";
    // The settings hold the path through the link and the table the real one. Comparing them
    // unresolved would miss the running client.
    table = {{"Emf.exe", real}};  // the process table shows the resolved path
    EXPECT_TRUE(is_game_running(settings, game_with("linked", "", ""), snapshot));
}

TEST_F(Installed, TheStandInClientCountsAsRunningUntilItEnds) {
    fs::path folder = tmp.path / "Client";
    fs::path exe = test::install_fake_client(folder, "Emf.exe");
    settings.value.install_paths["duskfall"] = folder;
    auto game = game_with("duskfall", "", "");
    // Without a snapshot argument the real process table is read, so this also shows that no such
    // client was running beforehand.
    EXPECT_FALSE(is_game_running(settings, game));

    auto pid = platform::spawn_detached(exe, {"-one"}, folder);
    ASSERT_TRUE(pid.ok()) << error_text(pid.error());
    ASSERT_TRUE(test::fake_client_record(folder));
    EXPECT_TRUE(is_game_running(settings, game));
    // Found by path in the real table, with the image name taken from it.
    bool seen = false;
    // A process may come without a path, so the optional is tested before it is read.
    for (const auto& p : platform::process_snapshot())
        if (p.exe && *p.exe == fs::canonical(exe)) seen = p.image_name == "Emf.exe";
    EXPECT_TRUE(seen);

    test::stop_fake_client(folder);
    // The detached waiter reaps it: no zombie stays behind to be counted.
    EXPECT_TRUE(test::wait_until([&] { return !is_game_running(settings, game); }));
    // An ended process keeps its /proc entry until its parent collects it, so the entry's
    // disappearance is what proves the reaping.
    const fs::path proc = "/proc/" + std::to_string(*pid);
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists(proc); }));
}

TEST(Spawn, RefusalCarriesTheSystemText) {
    TempDir tmp("orv-spawn");
    auto missing = platform::spawn_detached(tmp.path / "none.exe", {}, tmp.path);
    ASSERT_FALSE(missing.ok());
    // The failure to start reaches the caller although the process would have been detached, and
    // it carries the system's own wording.
    EXPECT_EQ(missing.error().get<Error::Io>()->description, "No such file or directory");
    touch(tmp.path / "plain.exe");  // not executable
    auto denied = platform::spawn_detached(tmp.path / "plain.exe", {}, tmp.path);
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().get<Error::Io>()->description, "Permission denied");
}

}  // namespace
}  // namespace orv::account::testing
