// Uninstall through the launcher: a client the launcher made goes with its folders, a foreign client is
// only forgotten, and a running client or a running job is refused first.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "download/engine.hpp"
#include "install/state.hpp"
#include "platform/process.hpp"
#include "support/fake_game_client.hpp"

namespace orv::app::testing {
namespace {

namespace fs = std::filesystem;

// Prepares two game clients on disk, one recorded as the launcher's own work and one it merely
// knows the path of, then uninstalls both through the command. Ownership comes from the saved
// install state, while the folder comes from the settings, so the fixture fills both along with
// the catalogue. The test goes through the refusals first, since a successful uninstall forgets
// the path they depend on.
struct LauncherUninstall : ::testing::Test {
    Launcher l;
    // Built from the launcher's temporary folder, so the launcher member has to be declared before
    // these paths.
    fs::path ours = l.tmp.path / "Games" / "Duskfall";
    fs::path foreign = l.tmp.path / "Games" / "Emberfall";

    void SetUp() override {
        ASSERT_TRUE(l.start());
        auto c = std::make_shared<catalog::Catalog>();
        for (const char* id : {"duskfall", "emberfall"}) {
            catalog::Game g;
            g.id = id;
            g.version = "1.0";
            // The catalogue uses a backslash path; on disk the same client is Bin/Emf.exe.
            g.executable = {"Bin\\Emf.exe", ""};
            c->games.push_back(g);
        }
        l.app()->catalog.replace(std::move(c));

        // The launcher's install: every file created and stamped by it.
        test::install_fake_client(ours / "Bin", "Emf.exe");
        fs::create_directories(ours / "Data" / "enUS");
        orv::testing::spit(ours / "Data" / "enUS" / "locale.dat", "locale");
        install::InstallState st;
        st.install_path = ours;
        st.version = "1.0";
        st.installed = true;
        for (const char* rel : {"Bin/Emf.exe", "Data/enUS/locale.dat"}) {
            // The stamp is taken from the file's metadata, so the file must already exist and stay
            // unmodified afterwards.
            st.files[rel] = *download::stamp_from_metadata(download::file_metadata(ours / rel), "ab");
            // Listing a file here is what marks it as created by the launcher, beyond merely being
            // known.
            st.created.insert(rel);
        }
        // Saved for duskfall only; emberfall has no state, which is why its status reports it as
        // not ours.
        ASSERT_TRUE(install::save_install_state(l.app()->install_states, "duskfall", st).ok());
        // A client that was there before the launcher: nothing of it is recorded as created.
        test::install_fake_client(foreign / "Bin", "Emf.exe");
        orv::testing::spit(foreign / "Data.bin", "the player's");
        {
            // The settings are shared, so they are changed under their mutex; the block releases
            // it before any command runs.
            std::unique_lock lk(l.app()->settings.mu);
            l.app()->settings.value.install_paths["duskfall"] = ours;
            l.app()->settings.value.install_paths["emberfall"] = foreign;
        }
    }

    std::string refusal(const std::string& id) {
        auto r = l.call("uninstall_game", {{"gameId", id}});
        // A marker stands for success, so one string comparison covers both outcomes and a failure
        // prints the refusal.
        return r.ok ? "<ok>" : r.value.get<std::string>();
    }
    json status(const std::string& id) { return l.ok_value("game_status", {{"gameId", id}}); }
    json stored_paths() {
        // Read from disk rather than from the launcher's memory, which proves the forgotten path
        // was also saved.
        return json::parse(orv::testing::slurp(l.data_dir / "settings.json"))["install_paths"];
    }
};

TEST_F(LauncherUninstall, RefusesWhileBusyOrRunningThenRemovesOnlyWhatItMade) {
    EXPECT_EQ(status("duskfall")["ours"], true);
    EXPECT_EQ(status("emberfall")["ours"], false);

    auto job = new_job_progress();
    // A job entry under the game's id is enough to count as a running download; no real transfer
    // is needed.
    ASSERT_TRUE(l.app()->jobs.insert_if_absent("duskfall", job));
    EXPECT_EQ(refusal("duskfall"), "сначала остановите загрузку");
    // The entry must go before the next step, or the download refusal would hide the one for a
    // running game.
    l.app()->jobs.erase("duskfall", job);

    auto pid = platform::spawn_detached(ours / "Bin" / "Emf.exe", {}, ours / "Bin");
    ASSERT_TRUE(pid.ok()) << error_text(pid.error());
    ASSERT_TRUE(test::fake_client_record(ours / "Bin"));
    EXPECT_EQ(status("duskfall")["running"], true);
    EXPECT_EQ(refusal("duskfall"), "сначала закройте игру");
    EXPECT_TRUE(fs::exists(ours / "Bin" / "Emf.exe"));
    test::stop_fake_client(ours / "Bin");
    // The process must have left /proc before uninstalling, otherwise the game could still be
    // found running.
    ASSERT_TRUE(test::wait_until([&] { return !fs::exists("/proc/" + std::to_string(*pid)); }));
    // The stand-in's own traces are no part of the install.
    fs::remove(ours / "Bin" / "launch-record.json");
    fs::remove(ours / "Bin" / "stop");

    ASSERT_EQ(refusal("duskfall"), "<ok>");
    EXPECT_FALSE(fs::exists(ours)) << "every file was the launcher's, so the folders went too";
    auto after = status("duskfall");
    EXPECT_EQ(after["installPath"], nullptr);
    EXPECT_EQ(after["installed"], false);
    // The state record goes too, so a later install does not inherit the old list of files.
    EXPECT_FALSE(fs::exists(install::install_state_path(l.app()->install_states.dir, "duskfall")));
    EXPECT_FALSE(stored_paths().contains("duskfall"));

    ASSERT_EQ(refusal("emberfall"), "<ok>");
    // Success here means only that the path was dropped; the client and the player's file stay as
    // they were.
    EXPECT_TRUE(fs::exists(foreign / "Bin" / "Emf.exe"));
    EXPECT_EQ(orv::testing::slurp(foreign / "Data.bin"), "the player's");
    EXPECT_EQ(status("emberfall")["installPath"], nullptr);
    EXPECT_EQ(stored_paths(), json::object());

    // A repeated uninstall finds no path and is refused, rather than quietly succeeding.
    EXPECT_EQ(refusal("emberfall"), "папка установки не выбрана");
}

}  // namespace
}  // namespace orv::app::testing
