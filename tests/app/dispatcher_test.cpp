// The dispatcher and the commands the core answers itself, on the headless framework.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "app/dispatcher.hpp"
#include "app_fixture.hpp"
#include "catalog/catalog.hpp"
#include "install/job.hpp"
#include "shell/ipc.hpp"

namespace orv::app::testing {
namespace {

namespace fs = std::filesystem;

// Gives the smallest value of the right JSON type for each declared argument type, enough to get
// past the argument checks and into the command's body. The null after the switch is reached only
// by a value outside the listed types.
json sample_arg(ArgType t) {
    switch (t) {
        case ArgType::Text: return "x";
        case ArgType::Bool: return true;
        case ArgType::Integer: return 5;
        case ArgType::Unsigned: return 5;
        case ArgType::Object: return json::object();
        case ArgType::Record: return json::object();
        case ArgType::TextList: return json::array({"a"});
        case ArgType::U32: return 5;
    }
    return nullptr;
}

// Pins the size of the command table. Names are gathered in a set, so a repeated name would leave
// fewer than 47 while the two mode counters still add up to 18 + 29 = 47. Adding or removing a
// command means changing these numbers.
TEST(Dispatcher, TableHoldsTheFortySevenCommands) {
    std::set<std::string_view> names;
    int sync = 0, async = 0;
    for (const auto& c : commands()) {
        names.insert(c.name);
        (c.mode == Mode::Sync ? sync : async)++;
        // Compares addresses, not names: the lookup must return this very entry, so the second of
        // two equal names would fail here.
        EXPECT_EQ(find_command(c.name), &c);
        EXPECT_TRUE(c.mode == Mode::Sync ? c.sync != nullptr : c.async != nullptr) << c.name;
    }
    EXPECT_EQ(names.size(), 47u);
    EXPECT_EQ(sync, 18);
    EXPECT_EQ(async, 29);
    // Lookup is by exact name. Other letter case, a space at either end, a dropped letter, a
    // prefix and the empty name must all miss.
    for (std::string_view near : {"Get_settings", "get_settings ", " get_settings", "get_setting", "GAME_STATUS",
                                  "plugin:x|get_settings", ""})
        EXPECT_EQ(find_command(near), nullptr) << near;
}

class DispatcherTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests below can rely on a
    // started launcher.
    void SetUp() override { ASSERT_TRUE(l.start()) << error_text(l.started.error()); }
    Launcher l;
};

// Sweeps the table itself, so a newly added command is covered without touching this test, unless
// its body needs a particular text or action as the three special cases below do.
TEST_F(DispatcherTest, EveryCommandAnswersAndNearMissesAreNotFound) {
    for (const auto& c : commands()) {
        if (c.name == "restart_launcher") continue;  // checked below: it restarts the harness
        json args = json::object();
        for (const auto& a : c.args) args[std::string(a.key)] = sample_arg(a.type);
        // The actions are read by the bodies: an empty object names none.
        if (c.name == "friends") args["action"] = {{"do", "sync"}, {"state", "online"}};
        if (c.name == "messages") args["action"] = {{"do", "unread"}};
        if (c.name == "start_job") args["mode"] = "install";  // any other text is an argument refusal
        auto r = l.call(std::string(c.name), args);
        // A command may fail here, for want of a sign-in for instance. Argument refusals are built
        // with the command's name in them, so a failure text without that name shows that the
        // arguments were accepted and the body ran.
        if (!r.ok) {
            ASSERT_TRUE(r.value.is_string()) << c.name;
            // Only a body's own failure: never an argument failure.
            EXPECT_EQ(r.value.get<std::string>().find(std::string(c.name)), std::string::npos)
                << c.name << ": " << r.value;
        }
    }
    for (std::string near : {"Get_settings", "get_settings ", "game-status", "unknown"}) {
        auto r = l.call(near);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, json(shell::texts::not_found(near)));
    }
    // Never answered: the process starts anew.
    l.h.invoke("main", "restart_launcher");
    // Waiting for a reply would only run into the timeout, so the harness is pumped until it has
    // recorded the restart.
    EXPECT_TRUE(l.h.pump_until([&] { return l.h.restart_called(); }));
}

TEST_F(DispatcherTest, FailedRestartAnswersItsReason) {
    // Makes the next restart fail with this text. It must come back unchanged as the error value,
    // and the launcher must still answer the following command.
    l.h.fail_restart("не удалось перезапустить лаунчер: Permission denied");
    auto r = l.call("restart_launcher");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, json("не удалось перезапустить лаунчер: Permission denied"));
    EXPECT_FALSE(l.h.restart_called());
    EXPECT_TRUE(l.ok_value("get_settings").is_object()) << "the launcher goes on";
}

// Sends one faulty argument set per case and compares the whole refusal text, then looks for
// traces that a body would have left behind.
TEST_F(DispatcherTest, BadArgumentsFailWithFrameworkTextsAndRunNothing) {
    struct Case {
        std::string cmd;
        json args;
        std::string text;
    };
    // Keys are matched by exact case, so "GameId" counts as a missing gameId. The settings
    // argument is checked in two steps: the string "{}" is neither object nor list and fails the
    // first, while a list with 5 in second place or a max_connections of -1 passes it and fails
    // when read as Settings, which gives a different text.
    const std::vector<Case> cases = {
        {"game_status", json::object(), shell::texts::missing_arg("gameId", "game_status")},
        {"game_status", {{"gameId", 5}}, shell::texts::wrong_arg("gameId", "game_status", "строка")},
        {"game_status", {{"GameId", "duskfall"}}, shell::texts::missing_arg("gameId", "game_status")},
        {"show_notification", {{"title", "a"}, {"body", "b"}, {"friend", -1}},
         shell::texts::wrong_arg("friend", "show_notification", "неотрицательное целое число")},
        {"show_notification", {{"title", "a"}, {"body", "b"}, {"friend", "7"}},
         shell::texts::wrong_arg("friend", "show_notification", "неотрицательное целое число")},
        {"pause_job", {{"gameId", "duskfall"}, {"paused", "yes"}}, shell::texts::wrong_arg("paused", "pause_job", "логическое значение")},
        {"install_addons", {{"gameId", "duskfall"}, {"ids", {1}}}, shell::texts::wrong_arg("ids", "install_addons", "список строк")},
        {"start_job", {{"gameId", "duskfall"}, {"mode", "install"}, {"installPath", 3}},
         shell::texts::wrong_arg("installPath", "start_job", "строка")},
        {"start_job", {{"gameId", "duskfall"}, {"mode", "Repair"}}, shell::texts::wrong_arg("mode", "start_job", install::kModeExpected)},
        {"top_up", {{"coins", 1.5}, {"method", "card"}}, shell::texts::wrong_arg("coins", "top_up", "целое число от 0 до 4294967295")},
        {"set_settings", {{"settings", "{}"}}, shell::texts::wrong_arg("settings", "set_settings", "объект или список")},
        {"set_settings", {{"settings", json::array({json::object(), 5})}},
         shell::texts::wrong_arg("settings", "set_settings", "Settings")},
        {"set_settings", {{"settings", {{"max_connections", -1}}}}, shell::texts::wrong_arg("settings", "set_settings", "Settings")},
    };
    for (const auto& c : cases) {
        auto r = l.call(c.cmd, c.args);
        EXPECT_FALSE(r.ok) << c.cmd << " " << c.args;
        EXPECT_EQ(r.value, json(c.text)) << c.cmd << " " << c.args;
    }
    // Checked once after the whole loop: a single set_settings or show_notification case whose
    // body ran would be enough to leave a file or a toast.
    EXPECT_FALSE(fs::exists(l.data_dir / "settings.json")) << "a refused set_settings wrote the file";
    EXPECT_TRUE(l.notifier->shown().empty()) << "a refused friend shows no toast";
    // The optional friend: absent, null and a number all reach the body.
    for (json args : {json{{"title", "a"}, {"body", "b"}}, json{{"title", "a"}, {"body", "b"}, {"friend", nullptr}},
                      json{{"title", "a"}, {"body", "b"}, {"friend", 7}}})
        EXPECT_TRUE(l.ok_value("show_notification", args).is_null()) << args;
    // Three accepted calls and none of the refused ones make exactly three toasts, so a null
    // friend is treated like an absent one.
    EXPECT_EQ(l.notifier->shown().size(), 3u);
}

TEST_F(DispatcherTest, SettingsRoundTripThroughTheFile) {
    auto stored = l.ok_value("set_settings", {{"settings",
                                               {{"keep_awake", false},
                                                {"max_connections", 100},
                                                {"install_paths", {{"duskfall", "/games/duskfall"}}}}}});
    // The reply holds the values as stored, not as sent: 100 is lowered to the upper limit of 64.
    EXPECT_EQ(stored["max_connections"], 64);
    EXPECT_EQ(stored["keep_awake"], false);
    // The reply, a later read and the file must agree. The json alias here is the ordered kind,
    // whose comparison also takes key order into account, so a reordered file would fail too.
    EXPECT_EQ(l.ok_value("get_settings"), stored);
    auto file = json::parse(orv::testing::slurp(l.data_dir / "settings.json"));
    EXPECT_EQ(file, stored);
    // The array form, read by the file's rules: values in key order, missing trailing ones default.
    auto listed = l.ok_value("set_settings", {{"settings", json::array({json::object(), "rimefall", "en", "enUS", 0})}});
    // The second item lands in last_game, the third in ui_language, and the 0 in max_connections,
    // where it is raised to the lower limit of 1. The list ends before keep_awake, which goes back
    // to its default of true although false was stored. The empty object in front adds no install
    // path and removes none.
    EXPECT_EQ(listed["last_game"], "rimefall");
    EXPECT_EQ(listed["ui_language"], "en");
    EXPECT_EQ(listed["max_connections"], 1);
    EXPECT_EQ(listed["keep_awake"], true);
    EXPECT_EQ(listed["install_paths"], (json{{"duskfall", "/games/duskfall"}}));
    // Install paths are merged, never removed.
    auto again = l.ok_value("set_settings", {{"settings", {{"install_paths", {{"rimefall", "/games/rimefall"}}}}}});
    // The new path is expected after the old one, since the comparison depends on order.
    EXPECT_EQ(again["install_paths"], (json{{"duskfall", "/games/duskfall"}, {"rimefall", "/games/rimefall"}}));
    EXPECT_EQ(again["keep_awake"], true);
}

// Makes a catalog entry with both executables named by paths relative to the install folder. The
// status test creates only the x64 one, and that is enough for the game to count as installed.
catalog::Game game(const std::string& id) {
    catalog::Game g;
    g.id = id;
    g.name = id;
    g.executable.x64 = "bin/Emf-64.exe";
    g.executable.x86 = "Emf.exe";
    return g;
}

// Combines the three sources of a game's status: the catalog says which executable to look for,
// the settings say where, and the disk says whether it is there and how large the folder is.
TEST_F(DispatcherTest, GameStatusFollowsSettingsCatalogAndDisk) {
    auto app = l.app();
    auto cat = std::make_shared<catalog::Catalog>();
    cat->games = {game("duskfall"), game("rimefall")};
    app->catalog.replace(cat);

    const fs::path duskfall = l.tmp.path / "duskfall";
    fs::create_directories(duskfall / "bin" / "sub");
    // The expected size is 1000 + 24 = 1024 bytes, and the 24 lie in a nested folder, so the walk
    // has to go down. The 5000-byte file outside is reachable only through the two links made
    // below; following one of them would give 6024, following both 11024.
    orv::testing::spit(duskfall / "bin" / "Emf-64.exe", std::string(1000, 'x'));
    orv::testing::spit(duskfall / "bin" / "sub" / "data.bin", std::string(24, 'y'));
    const fs::path big = l.tmp.path / "big";
    fs::create_directories(big);
    orv::testing::spit(big / "huge.bin", std::string(5000, 'z'));
    fs::create_directory_symlink(big, duskfall / "linked");
    fs::create_symlink(big / "huge.bin", duskfall / "huge-link.bin");

    const fs::path gone = l.tmp.path / "gone";
    const fs::path empty = l.tmp.path / "empty";
    fs::create_directories(empty);
    // The paths go in through the real command, so the status calls see them the way they would in
    // use.
    l.ok_value("set_settings", {{"settings", {{"install_paths", {{"duskfall", duskfall.string()},
                                                                 {"rimefall", gone.string()},
                                                                 {"alpha", empty.string()}}}}}});

    // A configured path is reported even when nothing is installed there, so installPath is null
    // only for the game that has none.
    struct Case {
        std::string id;
        json installed, path;
        std::uint64_t size;
    };
    const std::vector<Case> cases = {
        {"duskfall", true, duskfall.string(), 1024},  // client found; links add nothing
        {"rimefall", false, gone.string(), 0},        // folder deleted
        {"alpha", false, empty.string(), 0},          // not in the catalog, no state
        {"classic", false, nullptr, 0},               // no install path
    };
    for (const auto& c : cases) {
        auto s = l.ok_value("game_status", {{"gameId", c.id}});
        EXPECT_EQ(s["gameId"], c.id);
        EXPECT_EQ(s["installed"], c.installed) << c.id;
        EXPECT_EQ(s["installPath"], c.path) << c.id;
        // An unknown version is an empty string, not null as for a missing path.
        EXPECT_EQ(s["installedVersion"], "") << c.id;
        EXPECT_EQ(s["sizeOnDisk"], c.size) << c.id;
        EXPECT_EQ(s["running"], false);
        EXPECT_EQ(s["ours"], false);
        EXPECT_EQ(s["busy"], false);
    }
    // Busy comes from the job table, where inserting succeeds only if the game has no job yet. Ids
    // are compared by exact case, so "DUSKFALL" is another game and stays idle.
    ASSERT_TRUE(app->jobs.insert_if_absent("duskfall", new_job_progress()));
    EXPECT_EQ(l.ok_value("game_status", {{"gameId", "duskfall"}})["busy"], true);
    EXPECT_EQ(l.ok_value("game_status", {{"gameId", "DUSKFALL"}})["busy"], false);
}

// None of the last three folders exists, so the command has to climb from Client through New and
// Games to the temporary folder, and must then report the same disk as a direct question about
// that folder.
TEST_F(DispatcherTest, DiskInfoMeasuresTheNearestExistingFolder) {
    const fs::path missing = l.tmp.path / "Games" / "New" / "Client";
    auto deep = l.ok_value("disk_info", {{"path", missing.string()}});
    auto here = l.ok_value("disk_info", {{"path", l.tmp.path.string()}});
    ASSERT_TRUE(deep.is_object()) << deep;
    // The first nine characters are the opening brace, the quoted key and the colon, so this pins
    // total as the first key of the reply.
    EXPECT_EQ(deep.dump().substr(0, 9), R"({"total":)");
    // Only values that stay put between two calls are compared; other programs may write to the
    // same disk meanwhile.
    EXPECT_EQ(deep["total"], here["total"]);
    EXPECT_EQ(deep["mount"], here["mount"]);
    EXPECT_GT(deep["total"].get<std::uint64_t>(), 0u);
    // A relative path is answered with null and is not resolved against the working directory.
    EXPECT_EQ(l.ok_value("disk_info", {{"path", "no-such-relative/folder"}}), json(nullptr));
}

TEST_F(DispatcherTest, RegionStatusAndDefaultInstallRoot) {
    auto app = l.app();
    // System region from LANG=de_AT.UTF-8.
    EXPECT_EQ(l.ok_value("region_status"), (json{{"region", "AT"}, {"fromCatalog", nullptr}, {"fromSystem", "AT"}}));
    // The catalog's region is trimmed and upper-cased, so " ru " becomes "RU". "RUS" is not
    // accepted as a region and the system's "AT" is used instead. fromCatalog repeats the raw text
    // in both cases, spaces included.
    for (auto [given, region] : std::vector<std::pair<std::string, std::string>>{{" ru ", "RU"}, {"RUS", "AT"}}) {
        auto cat = std::make_shared<catalog::Catalog>();
        cat->region = given;
        app->catalog.replace(cat);
        EXPECT_EQ(l.ok_value("region_status"), (json{{"region", region}, {"fromCatalog", given}, {"fromSystem", "AT"}}));
    }

    // The space and the slash both become underscores, so the id makes one folder name and cannot
    // add a level. With no user-dirs.dirs file yet, the root lies directly in the home folder.
    EXPECT_EQ(l.ok_value("default_install_root", {{"gameId", "my game/x"}}),
              json((l.home / "Orvellin" / "my_game_x").string()));
    // The file is written while the launcher runs and the next call must already follow it, so the
    // documents folder may not be remembered from the first call. $HOME stands for the fixture's
    // home here.
    fs::create_directories(l.config_home);
    orv::testing::spit(l.config_home / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    EXPECT_EQ(l.ok_value("default_install_root", {{"gameId", "duskfall"}}),
              json((l.home / "Docs" / "Orvellin" / "duskfall").string()));
    EXPECT_FALSE(fs::exists(l.home / "Docs")) << "nothing is created";
}

TEST_F(DispatcherTest, SignInCancelAndUpdateCancel) {
    auto app = l.app();
    // With no sign-in waiting there is nothing to cancel, which is answered with false and is not
    // an error.
    EXPECT_EQ(l.ok_value("orvellin_id_cancel"), false);
    auto channel = account::make_cancel_channel();
    {
        // Plays the part of a running sign-in. The slot is shared with the command that cancels,
        // hence the lock, and the sender is moved so that the app holds the only one.
        std::lock_guard lk(app->pending_sign_in.mu);
        app->pending_sign_in.sender = std::move(channel.sender);
    }
    // The first cancel takes the sender out of the slot, so the second finds it empty and answers
    // false again.
    EXPECT_EQ(l.ok_value("orvellin_id_cancel"), true);
    EXPECT_EQ(l.ok_value("orvellin_id_cancel"), false);
    // The cancel value must stay readable even though its sender has been dropped.
    EXPECT_TRUE(channel.receiver->borrow());
    EXPECT_TRUE(channel.receiver->closed()) << "the last sender is gone";

    // The counter is compared with its own earlier value, so the test does not depend on where it
    // starts.
    const auto before = app->update_cancel.generation();
    EXPECT_TRUE(l.ok_value("cancel_launcher_update").is_null());
    EXPECT_EQ(app->update_cancel.generation(), before + 1);
}

// Both calls are sent before either reply is awaited, so the second can arrive while the first is
// still loading. Each must get its own answer.
TEST_F(DispatcherTest, TwoCatalogCallsBothAnswer) {
    auto a = l.h.invoke("main", "get_catalog");
    auto b = l.h.invoke("main", "get_catalog");
    auto ra = l.h.wait_reply(a), rb = l.h.wait_reply(b);
    ASSERT_TRUE(ra && rb);
    EXPECT_TRUE(ra->ok && rb->ok);
    EXPECT_TRUE(ra->value.contains("games"));
    // The load must also leave the catalog in the app, since the comparison below serialises that
    // stored copy.
    EXPECT_NE(l.app()->catalog.get(), nullptr);
    // The reply keeps the catalog's own key order, byte for byte.
    EXPECT_EQ(ra->value.dump(), catalog::catalog_reply(*l.app()->catalog.get()));
}

}  // namespace
}  // namespace orv::app::testing
