// The launcher behind the command driver, as a child process: JSON lines in, JSON lines out.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "support/temp_dir.hpp"

namespace orv::tools {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using orv::testing::TempDir;

const std::string kUnavailable = "функция пока недоступна";

// Every command with arguments of the right types, as the page sends them (restart_launcher apart).
const std::vector<std::pair<std::string, json>>& every_command() {
    static const std::vector<std::pair<std::string, json>> all = {
        {"get_settings", json::object()},
        {"log_directory", json::object()},
        {"region_status", json::object()},
        {"default_install_root", {{"gameId", "duskfall 3/x"}}},
        {"game_status", {{"gameId", "duskfall"}}},
        {"show_notification", {{"title", "Друг"}, {"body", "Привет"}, {"friend", 7}}},
        {"orvellin_id_cancel", json::object()},
        {"cancel_launcher_update", json::object()},
        {"tray_words", {{"open", "Открыть"}, {"quit", "Выход"}}},
        {"disk_info", {{"path", "/"}}},
        {"pause_job", {{"gameId", "duskfall"}, {"paused", true}}},
        {"cancel_job", {{"gameId", "duskfall"}}},
        {"uninstall_game", {{"gameId", "duskfall"}}},
        {"clear_partials", {{"gameId", "duskfall"}}},
        {"account", json::object()},
        {"log_out", json::object()},
        {"get_catalog", json::object()},
        {"start_job", {{"gameId", "duskfall"}, {"mode", "install"}, {"installPath", nullptr}}},
        {"launch_game", {{"gameId", "duskfall"}}},
        {"log_in", {{"gameId", "duskfall"}, {"email", "a@b.c"}, {"password", "pw"}}},
        {"orvellin_id_account", json::object()},
        {"orvellin_id_sign_in", json::object()},
        {"orvellin_id_sign_out", json::object()},
        {"addons_list", {{"gameId", "duskfall"}}},
        {"install_addons", {{"gameId", "duskfall"}, {"ids", {"a", "b"}}}},
        {"remove_addon", {{"gameId", "duskfall"}, {"id", "a"}}},
        {"open_addons_folder", {{"gameId", "duskfall"}}},
        {"check_launcher_update", json::object()},
        {"install_launcher_update", json::object()},
        {"realm_status", json::object()},
        {"launch_at", json::object()},
        {"site_news", {{"lang", "ru"}, {"game", "duskfall"}}},
        {"site_changelog", {{"lang", "ru"}, {"game", "duskfall"}}},
        {"shop_catalogue", {{"lang", "ru"}, {"server", "x1"}, {"query", json::object()}}},
        {"shop_item", {{"lang", "ru"}, {"server", "x1"}, {"slug", "mount"}}},
        {"top_up_terms", {{"lang", "ru"}}},
        {"top_up", {{"coins", 100}, {"method", "card"}}},
        {"buy_item", {{"lang", "ru"}, {"server", "x1"}, {"item", "1"}, {"character", "Hero"}}},
        {"gift_recipient", {{"lang", "ru"}, {"server", "x1"}, {"name", "Friend"}}},
        {"gift_item", {{"lang", "ru"}, {"server", "x1"}, {"item", "1"}, {"character", "Hero"}, {"words", "!"}}},
        {"vote_pages", {{"lang", "ru"}}},
        {"friends", {{"lang", "ru"}, {"action", {{"kind", "list"}}}}},
        {"messages", {{"lang", "ru"}, {"action", {{"kind", "list"}}}}},
        {"show_payment", {{"url", "https://pay.example/1"}}},
        {"close_payment", json::object()},
    };
    return all;
}

class AppDriver : public ::testing::Test {
protected:
    TempDir tmp{"orv-app-driver"};
    fs::path home = tmp.path / "home";
    fs::path data_dir = home / ".local" / "share" / "com.orvellin.launcher";
    std::map<std::string, std::string> vars;

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(tmp.path / "run");
        fs::permissions(tmp.path / "run", fs::perms::owner_all);
        fs::create_directories(tmp.path / "tmp");
        vars = {{"HOME", home.string()},
                {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_CACHE_HOME", (home / ".cache").string()},
                {"XDG_RUNTIME_DIR", (tmp.path / "run").string()},
                {"TMPDIR", (tmp.path / "tmp").string()},
                // Nothing leaves the machine: the catalog load is refused on loopback and falls back.
                {"ORVELLIN_CATALOG_URL", "http://127.0.0.1:1/catalog.json"},
                // The sign-in stays on loopback too: its discovery finds nobody there.
                {"ORVELLIN_ID_ISSUER", "http://127.0.0.1:1"}};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LANG"})
            if (const char* v = std::getenv(keep)) vars[keep] = v;
    }

    // Runs the driver over `calls` ({id, cmd, args} each) and returns its output lines.
    std::vector<json> drive(const std::vector<json>& calls) {
        std::string input;
        for (const auto& c : calls) input += c.dump() + "\n";
        auto end = orv::testing::run_child({ORV_APP_DRIVER}, orv::testing::env_lines(vars), input);
        EXPECT_TRUE(end.exited_with(0)) << "status " << end.status << "\n" << end.err;
        std::vector<json> lines;
        std::istringstream o(end.out);
        for (std::string l; std::getline(o, l);) {
            auto j = json::parse(l, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << l;
            lines.push_back(j);
        }
        return lines;
    }

    static std::map<std::string, json> by_id(const std::vector<json>& lines) {
        std::map<std::string, json> out;
        for (const auto& l : lines)
            if (l.contains("id") && l["id"].is_string()) out[l["id"].get<std::string>()] = l;
        return out;
    }
};

TEST_F(AppDriver, EveryCommandAnswersAndFrameworkRefusalsComeFirst) {
    const json stored_in = {{"install_paths", {{"duskfall", "/games/duskfall"}}},
                            {"ui_language", "en"},
                            {"max_connections", 100},
                            {"keep_awake", false}};
    std::vector<json> calls = {{{"id", "set"}, {"cmd", "set_settings"}, {"args", {{"settings", stored_in}}}}};
    for (const auto& [cmd, args] : every_command()) calls.push_back({{"id", cmd}, {"cmd", cmd}, {"args", args}});
    // Refused by the framework: never a body, so the stored settings stay as they are.
    struct Refused {
        std::string id, cmd;
        json args;
        std::string text;
    };
    const std::vector<Refused> refused = {
        {"case", "Get_settings", json::object(), "команда Get_settings не найдена"},
        {"blank", "get_settings ", json::object(), "команда get_settings  не найдена"},
        {"dash", "game-status", {{"gameId", "duskfall"}}, "команда game-status не найдена"},
        {"short", "get_setting", json::object(), "команда get_setting не найдена"},
        {"number", "game_status", {{"gameId", 5}}, "неверные аргументы команды game_status: ключ gameId должен быть таким: строка"},
        {"missing", "game_status", json::object(), "неверные аргументы команды game_status: нет ключа gameId"},
        {"bad-settings", "set_settings", {{"settings", {{"max_connections", -1}, {"keep_awake", true}}}},
         "неверные аргументы команды set_settings: ключ settings должен быть таким: Settings"},
    };
    for (const auto& r : refused) calls.push_back({{"id", r.id}, {"cmd", r.cmd}, {"args", r.args}});
    calls.push_back({{"id", "get"}, {"cmd", "get_settings"}});

    auto lines = drive(calls);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (json{{"exit", 0}}));
    auto got = by_id(lines);

    const std::set<std::string> addon_commands = {"addons_list", "install_addons", "remove_addon", "open_addons_folder"};
    const std::set<std::string> own_refusal = {"orvellin_id_sign_in", "launch_game", "log_in"};
    for (const auto& [cmd, args] : every_command()) {
        ASSERT_TRUE(got.count(cmd)) << cmd << " got no answer";
        const auto& line = got[cmd];
        if (!line["ok"].get<bool>() && !own_refusal.count(cmd)) {
            if (addon_commands.count(cmd)) EXPECT_NE(line["error"], json(kUnavailable)) << cmd;
            else EXPECT_EQ(line["error"], json(kUnavailable)) << cmd << " " << args;
        }
    }
    // The addon bodies: no list on loopback port 1, and no client in /games/duskfall (the catalog may
    // still be loading when they run).
    EXPECT_FALSE(got["addons_list"]["ok"].get<bool>());
    EXPECT_FALSE(got["install_addons"]["ok"].get<bool>());
    const std::set<json> no_client = {json("сначала установите игру"), json("каталог не загружен")};
    EXPECT_TRUE(no_client.count(got["open_addons_folder"]["error"])) << got["open_addons_folder"];
    EXPECT_TRUE(got["remove_addon"]["ok"].get<bool>() ? got["remove_addon"]["value"].is_null()
                                                       : got["remove_addon"]["error"] == json("каталог не загружен"))
        << got["remove_addon"];
    // The real bodies, reached through the driver with the driver's own folders.
    EXPECT_TRUE(got["get_catalog"]["ok"].get<bool>()) << got["get_catalog"];
    EXPECT_EQ(got["log_directory"]["value"], json((data_dir / "logs").string()));
    EXPECT_EQ(got["default_install_root"]["value"].get<std::string>().rfind(home.string(), 0), 0u)
        << got["default_install_root"];
    EXPECT_EQ(got["orvellin_id_cancel"]["value"], json(false));
    EXPECT_EQ(got["orvellin_id_sign_in"]["ok"], json(false)) << got["orvellin_id_sign_in"];
    EXPECT_NE(got["orvellin_id_sign_in"]["error"], json(kUnavailable));
    // The launch's own refusal: the catalog is still loading, or no client lies in the install folder.
    EXPECT_EQ(got["launch_game"]["ok"], json(false)) << got["launch_game"];
    EXPECT_NE(got["launch_game"]["error"], json(kUnavailable));
    EXPECT_EQ(got["game_status"]["value"]["installPath"], json("/games/duskfall"));
    // Nobody is signed in: the account commands answer null.
    for (const char* cmd : {"orvellin_id_account", "orvellin_id_sign_out", "account", "log_out"})
        EXPECT_EQ(got[cmd], (json{{"id", cmd}, {"ok", true}, {"value", nullptr}})) << cmd;
    EXPECT_EQ(got["log_in"]["ok"], json(false)) << got["log_in"];
    EXPECT_NE(got["log_in"]["error"], json(kUnavailable));

    for (const auto& r : refused) {
        ASSERT_TRUE(got.count(r.id)) << r.id;
        EXPECT_EQ(got[r.id], (json{{"id", r.id}, {"ok", false}, {"error", r.text}})) << r.cmd;
    }

    const json stored = got["set"]["value"];
    ASSERT_TRUE(got["set"]["ok"].get<bool>()) << got["set"];
    EXPECT_EQ(stored["max_connections"], 64);
    EXPECT_EQ(stored["keep_awake"], false);
    EXPECT_EQ(got["get"]["value"], stored);
    EXPECT_EQ(json::parse(orv::testing::slurp(data_dir / "settings.json")), stored);

    // A new start reads them back; restarting leaves its call unanswered and ends this process with 0.
    auto again = drive({{{"id", "get"}, {"cmd", "get_settings"}}, {{"id", "restart"}, {"cmd", "restart_launcher"}}});
    auto got2 = by_id(again);
    EXPECT_EQ(got2["get"]["value"], stored);
    EXPECT_FALSE(got2.count("restart")) << got2["restart"];
    EXPECT_EQ(again.back(), (json{{"exit", 0}}));
}

}  // namespace
}  // namespace orv::tools
