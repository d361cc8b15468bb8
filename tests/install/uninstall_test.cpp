// Uninstall: only files the launcher created go, the client last, links are never followed; the
// command's refusals come in their order and a failed deletion forgets nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/checks.hpp"
#include "download/engine.hpp"
#include "install/uninstall.hpp"
#include "support/temp_dir.hpp"

namespace orv::install {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using orv::testing::slurp;
using orv::testing::spit;

// symlink_status looks at the link itself, so a link counts as present even when its target is
// missing; plain fs::exists would follow it. A lookup that fails with an error reads as absent
// instead of throwing.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The install root lies two levels below the temporary directory, so a test can check that its
// parent survives when the root is removed. `outside` stands beside that parent and holds files
// that links inside the root point to.
struct Folder {
    orv::testing::TempDir tmp{"orv-uninstall"};
    fs::path root = tmp.path / "Games" / "Duskfall";
    fs::path outside = tmp.path / "outside";
    InstallState state;

    Folder() {
        fs::create_directories(root);
        fs::create_directories(outside);
        state.install_path = root;
    }
    // A file of the launcher's: written, stamped and recorded as created.
    void created(const std::string& stored, const std::string& bytes = "data") {
        // A stored path that sanitize_relative_path rejects gets no file, yet it is still recorded
        // below, so a test can plant such an entry in the state.
        if (auto clean = sanitize_relative_path(stored)) {
            fs::create_directories((root / *clean).parent_path());
            spit(root / *clean, bytes);
        }
        record(stored);
        state.created.insert(stored);
    }
    // The stamp is read from the file on disk, so the file has to be written first. The key is the
    // stored text and not the cleaned path, so a name with backslashes keeps them in the state.
    // When no stamp can be had, a default one goes in.
    void record(const std::string& stored) {
        auto clean = sanitize_relative_path(stored);
        auto stamp = clean ? download::stamp_from_metadata(download::file_metadata(root / *clean), "ab")
                           : std::nullopt;
        state.files[stored] = stamp ? *stamp : download::FileStamp{};
    }
    fs::path exe() const { return root / "Bin" / "Emf.exe"; }
};

TEST(RemoveInstalledFiles, OnlyCreatedFilesGoAndNoLinkIsFollowed) {
    Folder f;
    f.created("Bin/Emf.exe");
    f.created("Data/common/a.dat");
    // Backslashes are a legal stored form; the file itself lands in Data/deep, which has to vanish
    // with it.
    f.created("Data\\deep\\b.dat");
    f.created("gone.dat");
    // The entry stays in the state without a file, so a missing file must not count as a failure.
    fs::remove(f.root / "gone.dat");  // the player deleted it already
    spit(f.root / "Data" / "readme.txt", "was there before");
    f.record("Data/readme.txt");  // stamped, but not created by the launcher
    spit(f.root / "Data" / "common" / "mine.txt", "the player's");

    spit(f.outside / "target.dat", "outside");
    // Links are entered by hand because created() would write a regular file at that path. The
    // default stamp shows that the outcome does not hang on a recorded match.
    fs::create_symlink(f.outside / "target.dat", f.root / "Data" / "out.dat");
    f.state.created.insert("Data/out.dat");
    f.state.files["Data/out.dat"] = {};
    fs::create_directories(f.outside / "dir");
    spit(f.outside / "dir" / "x.dat", "outside, behind a folder link");
    fs::create_directory_symlink(f.outside / "dir", f.root / "Linked");
    f.state.created.insert("Linked/x.dat");
    f.state.files["Linked/x.dat"] = {};
    spit(f.outside / "evil.dat", "outside, by name");
    f.created("../outside/evil.dat");
    // A folder link that stays inside still leads elsewhere than the stored path says.
    fs::create_directories(f.root / "Real");
    spit(f.root / "Real" / "y.dat", "the player's, behind a link inside");
    fs::create_directory_symlink(f.root / "Real", f.root / "Inner");
    f.state.created.insert("Inner/y.dat");
    f.state.files["Inner/y.dat"] = {};
    fs::create_symlink(f.root / "Data" / "readme.txt", f.root / "Data" / "alias.dat");
    f.state.created.insert("Data/alias.dat");
    f.state.files["Data/alias.dat"] = {};

    // Nothing is saved or loaded here: the state in memory alone says which names are candidates.
    auto r = remove_installed_files(f.state, f.root, f.exe());
    ASSERT_TRUE(r.ok()) << error_text(r.error());

    // Folders go once they are empty: Bin and Data/deep held only created files, while Data/common
    // stays because mine.txt is in it. The link alias.dat is deleted itself, and readme.txt, its
    // target, is left alone.
    for (const char* gone : {"Bin", "Data/common/a.dat", "Data/deep", "Data/alias.dat"})
        EXPECT_FALSE(present(f.root / gone)) << gone;
    // Data/out.dat is a created name too, but it leads out of the root and is left in place.
    // Linked and Inner are folder links, so a name that passes through either one deletes nothing,
    // whether the real folder is outside or inside the root.
    for (const char* kept :
         {"Data/readme.txt", "Data/common/mine.txt", "Data/out.dat", "Linked", "Inner", "Real/y.dat"})
        EXPECT_TRUE(present(f.root / kept)) << kept;
    EXPECT_EQ(slurp(f.outside / "target.dat"), "outside");
    EXPECT_EQ(slurp(f.outside / "dir" / "x.dat"), "outside, behind a folder link");
    EXPECT_EQ(slurp(f.outside / "evil.dat"), "outside, by name");
    EXPECT_TRUE(fs::is_directory(f.root)) << "the install folder still holds the player's files";
}

TEST(RemoveInstalledFiles, AFailureKeepsTheClientAndARetryFinishes) {
    Folder f;
    f.created("Bin/Emf.exe");
    f.created("Data/a.dat");
    f.created("Data/b.dat");
    // Something the system will not delete in place of a.dat.
    fs::remove(f.root / "Data" / "a.dat");
    // A folder with something in it cannot be removed by a plain single-entry delete, which makes
    // the failure repeatable without depending on permissions.
    fs::create_directories(f.root / "Data" / "a.dat");
    spit(f.root / "Data" / "a.dat" / "inner", "x");

    auto r = remove_installed_files(f.state, f.root, f.exe());
    ASSERT_FALSE(r.ok());
    // The name is shown as it was stored, followed by the system's own error text.
    EXPECT_EQ(user_message(r.error()), "не удалось удалить Data/a.dat: Directory not empty");
    EXPECT_FALSE(present(f.root / "Data" / "b.dat")) << "the others are still attempted";
    EXPECT_TRUE(present(f.exe())) << "the client stays after any failure";

    fs::remove_all(f.root / "Data" / "a.dat");
    // The folder as the player chose it, with a trailing separator.
    auto again = remove_installed_files(f.state, f.root / "", f.exe());
    // The state still lists b.dat, which the first run deleted, so a retry succeeds only if
    // missing files are passed over.
    ASSERT_TRUE(again.ok()) << error_text(again.error());
    EXPECT_FALSE(present(f.root)) << "nothing was left, so the install folder goes too";
    // With a trailing separator, parent_path() of the given path is the install folder itself, one
    // level lower than without it; the folder above must survive either form.
    EXPECT_TRUE(fs::is_directory(f.root.parent_path()));
}

// Adds to the folder what the command needs: stores, settings, a catalog with one game, and a
// switch for whether that game is running. The base is built first, so settings_path can use tmp.
struct Command : Folder {
    InstallStateStore states;
    JobsMap jobs;
    SharedSettings settings;
    catalog::CatalogSlot slot;
    catalog::Game game;
    fs::path settings_path = tmp.path / "settings.json";
    bool running = false;

    Command() {
        states.dir = tmp.path / "state";
        fs::create_directories(states.dir);
        game.id = "duskfall";
        // The catalog spells the path with a backslash while exe() uses separate components; both
        // have to lead to the same file for the running check and for deleting the client last.
        game.executable.x64 = "Bin\\Emf.exe";
        catalog::Catalog c;
        c.games = {game};
        slot.replace(std::make_shared<const catalog::Catalog>(c));
        settings.value.install_paths["duskfall"] = root;
        // A second game shows that uninstalling removes one entry and not the whole map.
        settings.value.install_paths["other"] = tmp.path / "Other";
        created("Bin/Emf.exe");
        created("Data/a.dat");
    }
    Result<json> uninstall() {
        // The process list is computed when the command asks for it, so a test may set `running`
        // after construction. fs::canonical throws for a missing file, so the executable must
        // exist while `running` is true.
        UninstallServices s{states, jobs, settings, settings_path, slot, [this] {
                                std::vector<platform::ProcessEntry> out;
                                if (running) out.push_back({"Emf.exe", fs::canonical(exe())});
                                return out;
                            }};
        return cmd_uninstall_game(s,
                                  shell::Invoke("uninstall_game", json{{"gameId", "duskfall"}}, "main", {}));
    }
    // Folds success and failure into one string, so a single comparison checks the outcome and its
    // message.
    std::string refusal() {
        auto r = uninstall();
        return r.ok() ? "<ok>" : user_message(r.error());
    }
};

// The first three cases each set up two obstacles, and the message shows which check comes first:
// job before folder, folder before catalog, catalog before running game. The last two test one
// obstacle alone.
TEST(UninstallGame, RefusalsComeInOrderAndTouchNothing) {
    struct Case {
        const char* name;
        std::function<void(Command&)> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"job, no folder",
         [](Command& c) {
             // A failed ASSERT here leaves only the lambda; the test body goes on.
             ASSERT_TRUE(c.jobs.insert_if_absent("duskfall", new_job_progress()));
             c.settings.value.install_paths.erase("duskfall");
         },
         "сначала остановите загрузку"},
        {"no folder, no catalog",
         [](Command& c) {
             c.settings.value.install_paths.erase("duskfall");
             c.slot.replace(nullptr);
         },
         "папка установки не выбрана"},
        {"no catalog, running",
         [](Command& c) {
             c.slot.replace(nullptr);
             c.running = true;
         },
         "каталог не загружен"},
        {"unknown game", [](Command& c) { c.slot.replace(std::make_shared<const catalog::Catalog>()); },
         "игра duskfall не найдена"},
        {"running", [](Command& c) { c.running = true; }, "сначала закройте игру"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Command fresh;
        // Writes the state to disk, so that the later check for the file can tell whether a
        // refusal removed it.
        ASSERT_TRUE(save_install_state(fresh.states, "duskfall", fresh.state).ok());
        k.arrange(fresh);
        // Taken after arrange, so the job case expects its one job to remain and the others expect
        // none.
        const auto jobs_before = fresh.jobs.size();
        const auto paths_before = fresh.settings.value.install_paths;
        EXPECT_EQ(fresh.refusal(), k.message);
        EXPECT_EQ(fresh.jobs.size(), jobs_before) << "the command's claim is released";
        EXPECT_EQ(fresh.settings.value.install_paths, paths_before);
        EXPECT_TRUE(fs::exists(install_state_path(fresh.states.dir, "duskfall")));
        EXPECT_TRUE(present(fresh.exe()));
        // The fixture never writes settings, so a file here would mean that a refusal had saved
        // them.
        EXPECT_FALSE(fs::exists(fresh.settings_path));
    }
}

TEST(UninstallGame, AFailedDeletionForgetsNothingAndTheRetryForgetsTheGame) {
    Command c;
    ASSERT_TRUE(save_install_state(c.states, "duskfall", c.state).ok());
    spit(c.root / "Data" / "a.dat.orvpart", std::string(10, 'p'));
    fs::remove(c.root / "Data" / "a.dat");
    // The name now belongs to a folder that is not empty, so deleting a.dat fails while its
    // partial file can still go.
    fs::create_directories(c.root / "Data" / "a.dat" / "inner");

    EXPECT_EQ(c.refusal(), "не удалось удалить Data/a.dat: Directory not empty");
    EXPECT_FALSE(present(c.root / "Data" / "a.dat.orvpart")) << "partial downloads go first";
    EXPECT_TRUE(present(c.exe()));
    // Both the saved state and the folder setting must outlive the failure, since the retry reads
    // them to know what is left.
    EXPECT_EQ(load_install_state(c.states, "duskfall"), c.state);
    EXPECT_TRUE(fs::exists(install_state_path(c.states.dir, "duskfall")));
    EXPECT_TRUE(install_path_of(c.settings, "duskfall"));

    fs::remove_all(c.root / "Data" / "a.dat");
    ASSERT_EQ(c.refusal(), "<ok>");
    EXPECT_FALSE(present(c.root));
    EXPECT_FALSE(fs::exists(install_state_path(c.states.dir, "duskfall")));
    // With the file gone, loading gives an empty state and not the one saved before.
    EXPECT_EQ(load_install_state(c.states, "duskfall"), InstallState{});
    EXPECT_FALSE(install_path_of(c.settings, "duskfall"));
    // Reads the file and not the object in memory, which proves that the removal was saved and
    // that the other game's entry was kept.
    auto saved = json::parse(slurp(c.settings_path));
    EXPECT_FALSE(saved["install_paths"].contains("duskfall"));
    EXPECT_TRUE(saved["install_paths"].contains("other"));
    // The job claim has to be released on success as well, or the game would look busy afterwards.
    EXPECT_EQ(c.jobs.size(), 0u);
}

}  // namespace
}  // namespace orv::install
