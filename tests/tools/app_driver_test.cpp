// The launcher behind the command driver, as a child process: JSON lines in, JSON lines out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "core/base64.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/content_network.hpp"
#include "support/mirror_hosts.hpp"
#include "support/zip_writer.hpp"
#include "download/sidecar.hpp"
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
        {"uninstall_game", {{"gameId", "emberfall"}}},  // no folder: it must not forget duskfall's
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
        {"buy_item", {{"lang", "ru"}, {"server", "x1"}, {"item", 1}, {"character", 12}}},
        {"gift_recipient", {{"lang", "ru"}, {"server", "x1"}, {"name", "Friend"}}},
        {"gift_item", {{"lang", "ru"}, {"server", "x1"}, {"item", 1}, {"character", 12}, {"words", "!"}}},
        {"vote_pages", {{"lang", "ru"}}},
        {"friends", {{"lang", "ru"}, {"action", {{"do", "sync"}, {"state", "online"}}}}},
        {"messages", {{"lang", "ru"}, {"action", {{"do", "unread"}}}}},
        {"show_payment", {{"url", "http://pay.example/1"}}},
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
    // The public site requests go to the built-in catalog's site once it has loaded: through a proxy
    // nobody runs, so nothing leaves the machine.
    vars["https_proxy"] = vars["HTTPS_PROXY"] = "http://127.0.0.1:1";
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

    const std::set<std::string> built_commands = {
        "addons_list",    "install_addons", "remove_addon",      "open_addons_folder", "start_job",
        "pause_job",      "clear_partials", "show_notification", "uninstall_game",     "realm_status",
        "launch_at",      "site_news",      "site_changelog",    "show_payment"};
    const std::set<std::string> own_refusal = {"orvellin_id_sign_in", "launch_game", "log_in"};
    // The driver gives the updater no endpoint: both update commands answer that none is available.
    const std::set<std::string> update_commands = {"check_launcher_update", "install_launcher_update"};
    for (const auto& [cmd, args] : every_command()) {
        ASSERT_TRUE(got.count(cmd)) << cmd << " got no answer";
        const auto& line = got[cmd];
        if (!line["ok"].get<bool>() && !own_refusal.count(cmd)) {
            if (built_commands.count(cmd)) EXPECT_NE(line["error"], json(kUnavailable)) << cmd;
            else if (update_commands.count(cmd)) EXPECT_EQ(line["error"], json("обновление недоступно")) << cmd;
            else EXPECT_EQ(line["error"], json(kUnavailable)) << cmd << " " << args;
        }
    }
    for (const auto& cmd : update_commands) EXPECT_FALSE(got[cmd]["ok"].get<bool>()) << cmd;
    // The addon bodies: no list on loopback port 1, and no client in /games/duskfall (the catalog may
    // still be loading when they run).
    EXPECT_FALSE(got["addons_list"]["ok"].get<bool>());
    EXPECT_FALSE(got["install_addons"]["ok"].get<bool>());
    const std::set<json> no_client = {json("сначала установите игру"), json("каталог не загружен")};
    EXPECT_TRUE(no_client.count(got["open_addons_folder"]["error"])) << got["open_addons_folder"];
    EXPECT_TRUE(got["remove_addon"]["ok"].get<bool>() ? got["remove_addon"]["value"].is_null()
                                                       : got["remove_addon"]["error"] == json("каталог не загружен"))
        << got["remove_addon"];
    // Nobody is signed in: every signed site command answers so without a request.
    for (const char* cmd : {"shop_catalogue", "shop_item", "top_up_terms", "top_up", "buy_item", "gift_recipient",
                            "gift_item", "vote_pages", "friends", "messages"})
        EXPECT_EQ(got[cmd]["value"], (json{{"state", "signed_out"}})) << got[cmd];
    // The public site requests: no catalog yet, or the site is out of reach.
    for (const char* cmd : {"realm_status", "launch_at", "site_news", "site_changelog"})
        EXPECT_FALSE(got[cmd]["ok"].get<bool>()) << got[cmd];
    EXPECT_EQ(got["show_payment"]["error"], json("небезопасный адрес (требуется HTTPS): http://pay.example/1"));
    EXPECT_EQ(got["close_payment"], (json{{"id", "close_payment"}, {"ok", true}, {"value", nullptr}}));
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
    EXPECT_EQ(got["uninstall_game"]["error"], json("папка установки не выбрана"));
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

// Block by block: the launcher's binary is large.
bool same_bytes(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0)
            return false;
    }
    return fa.eof() && fb.eof();
}

// The driver as the running launcher, started from a copy in a folder of its own, updating itself from
// an HTTPS loopback host with installers signed by minisign.
class UpdateDriver : public AppDriver {
protected:
    test::HttpServer host{{.tls = true}};
    test::MinisignSigner keys{tmp.path / "keys"};
    fs::path copy = tmp.path / "bin" / "orvellin-launcher";
    fs::path record = tmp.path / "installer-argv.txt";
    const std::string fixture = orv::testing::slurp(ORV_FIXTURE_INSTALLER);

    void SetUp() override {
        AppDriver::SetUp();
        fs::create_directories(copy.parent_path());
        fs::copy_file(ORV_APP_DRIVER, copy);
        fs::permissions(copy, fs::perms::owner_all);
        vars["ORV_DRIVER_UPDATER_ENDPOINTS"] = json::array({host.url("/launcher/latest.json")}).dump();
        vars["ORV_DRIVER_UPDATER_PUBKEY"] = keys.pubkey_base64();
        vars["ORV_DRIVER_UPDATER_CA"] = test::test_ca_file();
        vars["ORV_FIXTURE_RECORD"] = record.string();
    }
    void offer(const std::string& installer, const std::string& signature) {
        const std::string manifest =
            json{{"version", "9.0.0"}, {"url", host.url("/launcher/orvellin-setup")}, {"signature", signature}}.dump();
        host.route("/launcher/latest.json", [manifest](const auto&) { return test::Reply{.status = 200, .body = manifest}; });
        host.route_bytes("/launcher/orvellin-setup", installer);
    }
    // Installs, then asks for the settings: a launcher that is still running answers that too.
    orv::testing::ChildEnd install() {
        std::string input = json{{"id", "install"}, {"cmd", "install_launcher_update"}}.dump() + "\n" +
                            json{{"id", "after"}, {"cmd", "get_settings"}}.dump() + "\n";
        return orv::testing::run_child({copy.string(), "--minimized", "two words"}, orv::testing::env_lines(vars), input);
    }
    static std::map<std::string, json> answers(const std::string& out) {
        std::vector<json> lines;
        std::istringstream o(out);
        for (std::string l; std::getline(o, l);) lines.push_back(json::parse(l, nullptr, false));
        return by_id(lines);
    }
    bool leftovers() {
        for (const auto& e : fs::directory_iterator(tmp.path / "tmp"))
            if (e.path().filename().string().rfind("orvellin-update-", 0) == 0) return true;
        return false;
    }
};

TEST_F(UpdateDriver, RefusedInstallersNeverRunAndTheLauncherStays) {
    test::MinisignSigner stranger(tmp.path / "stranger");
    const std::string good_sig = keys.sign(fixture);
    const std::string sig_file = keys.sign_file(fixture);
    const std::string other_comment =
        sig_file.substr(0, sig_file.find("\ntrusted comment: ") + 1) + "trusted comment: file:other\n" +
        sig_file.substr(sig_file.rfind('\n', sig_file.size() - 2) + 1);
    struct Case {
        std::string name, installer, signature, text;
    };
    const std::vector<Case> cases = {
        {"tampered", fixture + "x", good_sig, "не удалось скачать обновление: "},
        {"another key", fixture, stranger.sign(fixture), "не удалось скачать обновление: the signature was made with another key"},
        {"bad trusted comment", fixture, base64_encode(other_comment), "не удалось скачать обновление: the signature's trusted comment"},
        {"cut signature", fixture, good_sig.substr(0, good_sig.size() - 8), "не удалось скачать обновление: "},
        {"not an executable", "#!/bin/sh\necho hi\n", keys.sign("#!/bin/sh\necho hi\n"),
         "не удалось установить обновление: invalid updater binary format"},
        {"unstartable", std::string("\x7f" "ELF", 4) + std::string(60, '\0'),
         keys.sign(std::string("\x7f" "ELF", 4) + std::string(60, '\0')), "не удалось установить обновление: "},
    };
    for (const auto& c : cases) {
        offer(c.installer, c.signature);
        auto end = install();
        EXPECT_TRUE(end.exited_with(0)) << c.name << "\n" << end.err;
        auto got = answers(end.out);
        ASSERT_TRUE(got.count("install")) << c.name << "\n" << end.out;
        EXPECT_EQ(got["install"]["ok"], json(false)) << c.name;
        EXPECT_EQ(got["install"]["error"].get<std::string>().rfind(c.text, 0), 0u) << c.name << ": " << got["install"];
        EXPECT_EQ(got["after"]["ok"], json(true)) << c.name << ": the launcher did not stay";
        EXPECT_FALSE(fs::exists(record)) << c.name << ": the installer ran";
        EXPECT_FALSE(leftovers()) << c.name;
        EXPECT_TRUE(same_bytes(copy, ORV_APP_DRIVER)) << c.name << ": the launcher's binary changed";
    }
}

TEST_F(UpdateDriver, AVerifiedInstallerRunsWithTheSwitchesAndTheLauncherEnds) {
    for (bool legacy : {true, false}) {
        fs::remove(record);
        offer(fixture, keys.sign(fixture, {.legacy = legacy}));
        auto end = install();
        EXPECT_TRUE(end.exited_with(0)) << end.err;
        EXPECT_NE(end.out.find("{\"exit\":0}"), std::string::npos) << end.out;
        std::string argv;
        ASSERT_TRUE(test::wait_until([&] {
            argv = orv::testing::slurp(record);
            return argv.ends_with("two words\n");
        })) << "legacy " << legacy << ": " << argv;
        EXPECT_NE(argv.find("\n/P\n/R\n/UPDATE\n/ARGS\n--minimized\ntwo words\n"), std::string::npos) << argv;
    }
}

// The launcher behind the driver installs, repairs and updates a game from two loopback mirrors
// whose catalog and manifest are signed with a key only the driver trusts.
class JobDriver : public AppDriver {
protected:
    test::MirrorHosts mirrors;
    fs::path root = tmp.path / "games" / "duskfall";

    static std::string pattern(std::size_t n, int seed) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed * 11 + (i >> 11)) & 0xff);
        return s;
    }

    void SetUp() override {
        AppDriver::SetUp();
        vars["ORVELLIN_CATALOG_URL"] = mirrors.host(0).url("/launcher/catalog.json");
        vars["ORV_DRIVER_SIGNING_KEY"] = mirrors.public_key_hex();
    }
    void publish_catalog(const std::string& version, json tact = nullptr) {
        const json catalog = {{"games",
                               {{{"id", "duskfall"},
                                 {"name", "Duskfall"},
                                 {"version", version},
                                 {"cdn", {mirrors.base(0), mirrors.base(1)}},
                                 {"manifest", test::MirrorHosts::kManifest},
                                 {"tact", tact},
                                 {"executable", {{"x86", ""}, {"x64", "bin/Game.exe"}}}}}}};
        mirrors.host(0).publish("/launcher/catalog.json", catalog.dump());
    }

    struct Session {
        Session(const std::map<std::string, std::string>& vars, const fs::path& err)
            : child({ORV_APP_DRIVER}, orv::testing::env_lines(vars), err.string()) {}
        orv::testing::DrivenChild child;
        std::vector<json> events;
        int next = 0;

        // Sends one call and reads up to its answer; events on the way are kept.
        json call(const std::string& cmd, json args = json::object()) {
            const std::string id = "c" + std::to_string(next++);
            EXPECT_TRUE(child.send(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
            while (auto line = child.read_line()) {
                auto j = json::parse(*line, nullptr, false);
                if (j.contains("event")) events.push_back(j);
                if (j.value("id", json()) == json(id)) return j;
            }
            ADD_FAILURE() << cmd << " got no answer";
            return json();
        }
        // Reads up to the job's end; gives the payload of "download://finished".
        json finished() {
            while (auto line = child.read_line()) {
                auto j = json::parse(*line, nullptr, false);
                if (!j.contains("event")) continue;
                events.push_back(j);
                if (j["event"] == "download://finished") return j["payload"];
            }
            ADD_FAILURE() << "the job never finished";
            return json();
        }
        std::vector<json> of(const std::string& name) const {
            std::vector<json> out;
            for (const auto& e : events)
                if (e["event"] == name) out.push_back(e["payload"]);
            return out;
        }
        json job(const std::string& mode) {
            events.clear();
            auto r = call("start_job", {{"gameId", "duskfall"}, {"mode", mode}, {"installPath", nullptr}});
            EXPECT_EQ(r["ok"], true) << r;
            EXPECT_TRUE(r["value"].is_null()) << r;
            return finished();
        }
    };
    std::unique_ptr<Session> launch() {
        return std::make_unique<Session>(vars, tmp.path / "driver.err");
    }

    std::vector<std::string> file_requests(int mirror) const {
        std::vector<std::string> out;
        for (auto& p : mirrors.paths(mirror))
            if (!p.starts_with(test::MirrorHosts::kManifest) && !p.starts_with("/launcher")) out.push_back(p);
        return out;
    }
    // A file in segments is asked for more than once.
    std::set<std::string> asked_files(int mirror) const {
        auto all = file_requests(mirror);
        return {all.begin(), all.end()};
    }
};

// Phases in the order a mirror job passes them; extracting comes back to downloading.
void expect_phase_order(const std::vector<json>& progress) {
    const std::vector<std::string> order = {"planning", "verifying", "downloading", "finalizing", "done"};
    std::size_t at = 0;
    for (const auto& p : progress) {
        EXPECT_LE(p["percent"].get<double>(), 100.0) << p;
        EXPECT_LE(p["done_files"], p["total_files"]) << p;
        EXPECT_NE(p["phase"], "paused");
        const std::string ph = p["phase"];
        if (ph == "extracting") continue;
        auto it = std::find(order.begin(), order.end(), ph);
        ASSERT_NE(it, order.end()) << ph;
        const auto i = static_cast<std::size_t>(it - order.begin());
        EXPECT_GE(i, at) << ph << " after " << order[at];
        at = std::max(at, i);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["phase"], "done");
}

TEST_F(JobDriver, InstallRepairAndUpdateThroughTheCommands) {
    std::vector<test::MirrorFile> files = {
        {"bin/Game.exe", pattern(300'000, 1)},
        {"Data/big.bin", pattern(9 << 20, 2), false, 1 << 20},
        {"Data/a.txt", pattern(5'000, 3)},
        {"Data/pack.zip",
         test::make_zip({{"inner/one.bin", pattern(6 << 20, 4), 8}, {"inner/two.txt", "two", 0}}), true},
    };
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.data.size();
    publish_catalog("1.0");
    mirrors.publish(files, 0);

    auto s = launch();
    ASSERT_EQ(s->call("get_catalog")["ok"], true);
    auto started = s->call("start_job", {{"gameId", "duskfall"}, {"mode", "install"}, {"installPath", root.string()}});
    ASSERT_EQ(started["value"], json(nullptr)) << started;
    auto fin = s->finished();
    EXPECT_EQ(fin, (json{{"gameId", "duskfall"}, {"ok", true}, {"cancelled", false}, {"message", ""},
                         {"elapsedSecs", fin["elapsedSecs"]}, {"bytes", total}}));
    expect_phase_order(s->of("download://progress"));
    EXPECT_EQ(s->of("download://plan").at(0)["fetch_files"], 4);
    auto status = s->call("game_status", {{"gameId", "duskfall"}})["value"];
    EXPECT_EQ(status["installed"], true) << status;
    EXPECT_EQ(status["installedVersion"], "1.0");
    EXPECT_EQ(status["busy"], false);
    EXPECT_EQ(orv::testing::slurp(root / "Data/big.bin"), files[1].data);
    EXPECT_EQ(orv::testing::slurp(root / "Data/inner/one.bin"), pattern(6 << 20, 4));
    EXPECT_FALSE(fs::exists(root / "Data/pack.zip"));
    EXPECT_EQ(file_requests(0).back(), "bin/Game.exe");
    const json state = json::parse(orv::testing::slurp(data_dir / "state" / "duskfall.json"));
    EXPECT_EQ(state["installed"], true);
    EXPECT_EQ(state["created"].size(), 3u) << state;

    // A flipped byte in the big file, size and time kept: an update trusts it, a repair fetches that file alone.
    const fs::path big = root / "Data/big.bin";
    const auto when = fs::last_write_time(big);
    {
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((3 << 20) + 17);
        f.put('\x01');
    }
    fs::last_write_time(big, when);
    mirrors.clear_logs();
    fin = s->job("update");
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_TRUE(file_requests(0).empty()) << "an update trusts the stamp";
    fin = s->job("repair");
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_EQ(asked_files(0), (std::set<std::string>{"Data/big.bin"}));
    EXPECT_EQ(fin["bytes"], files[1].data.size());
    EXPECT_EQ(orv::testing::slurp(big), files[1].data);

    // To 1.1: one file changed, one added; only the new one becomes the launcher's.
    files[2].data = pattern(6'000, 30);
    files.push_back({"Data/new.txt", pattern(700, 31)});
    publish_catalog("1.1");
    mirrors.publish(files, 0);
    ASSERT_EQ(s->call("get_catalog")["ok"], true);
    mirrors.clear_logs();
    fin = s->job("update");
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_EQ(asked_files(0), (std::set<std::string>{"Data/a.txt", "Data/new.txt"}));
    const json after = json::parse(orv::testing::slurp(data_dir / "state" / "duskfall.json"));
    EXPECT_EQ(after["created"].size(), 4u) << after;
    EXPECT_EQ(s->call("game_status", {{"gameId", "duskfall"}})["value"]["installedVersion"], "1.1");
    s->child.close_input();
    const int end = s->child.wait();
    EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0) << end;
}

// A game with upstream coordinates: the driver's patch service, no mirror, no plan.
TEST_F(JobDriver, AnUpstreamGameComesFromTheContentNetwork) {
    testgen::BuildSpec spec;
    spec.tags = {{"Win", 1}};
    for (int i = 0; i < 4; ++i)
        spec.files.push_back(testgen::FileSpec{.path = "f" + std::to_string(i), .content = pattern(4000 + i, i), .tags = {"Win"}});
    test::ContentNetwork net(testgen::make_build(spec));
    vars["ORV_DRIVER_PATCH_BASE"] = net.patch_base();
    publish_catalog("3.4", {{"product", net.product()},
                            {"build_config", net.build().build_config_hash},
                            {"cdn_config", net.build().cdn_config_hash},
                            {"tags", {"Win"}}});
    mirrors.publish({{"bin/Game.exe", pattern(100, 1)}}, 0);
    mirrors.clear_logs();

    auto s = launch();
    ASSERT_EQ(s->call("get_catalog")["ok"], true);
    ASSERT_EQ(s->call("start_job", {{"gameId", "duskfall"}, {"mode", "repair"}, {"installPath", root.string()}})["ok"], true);
    auto fin = s->finished();
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_EQ(net.count(net.cdns_path()), 1u);
    EXPECT_TRUE(file_requests(0).empty());
    EXPECT_EQ(mirrors.hits(0, test::MirrorHosts::kManifest) + mirrors.hits(1, test::MirrorHosts::kManifest), 0u);
    EXPECT_TRUE(s->of("download://plan").empty());
    EXPECT_TRUE(fs::exists(root / ".build.info"));
    auto status = s->call("game_status", {{"gameId", "duskfall"}})["value"];
    EXPECT_EQ(status["installedVersion"], "3.4") << status;
    EXPECT_EQ(status["ours"], false);
    s->child.close_input();
    s->child.wait();
}

// Bytes asked for by the Range headers of one path.
std::uint64_t ranged_bytes(const test::HttpServer& server, const std::string& path) {
    std::uint64_t sum = 0;
    for (const auto& r : server.requests()) {
        if (r.path != path) continue;
        const std::string range = r.range().value_or("");
        std::uint64_t a = 0, b = 0;
        EXPECT_EQ(std::sscanf(range.c_str(), "bytes=%lu-%lu", &a, &b), 2) << range;
        sum += b + 1 - a;
    }
    return sum;
}

TEST_F(JobDriver, AKilledLauncherResumesWhereItsSidecarLeftOff) {
    const std::vector<test::MirrorFile> files = {
        {"bin/Game.exe", pattern(200'000, 5)}, {"Data/big.bin", pattern(12 << 20, 6)}, {"Data/a.txt", pattern(9'000, 7)}};
    publish_catalog("1.0");
    mirrors.publish(files, 0);
    mirrors.serve_file(0, "Data/big.bin", files[1].data, 2 << 20);
    const fs::path part = root / "Data/big.bin.orvpart";
    {
        auto s = launch();
        ASSERT_EQ(s->call("get_catalog")["ok"], true);
        ASSERT_EQ(s->call("start_job", {{"gameId", "duskfall"}, {"mode", "install"}, {"installPath", root.string()}})["ok"],
                  true);
        // The small file is in place and the big one has a checkpoint that credits something.
        ASSERT_TRUE(test::wait_until(
            [&] {
                auto doc = download::parse_sidecar(orv::testing::slurp(part.string() + ".idx"));
                if (!doc.ok() || !fs::exists(root / "Data/a.txt")) return false;
                for (const auto& seg : doc->segments)
                    if (seg.done > 0) return true;
                return false;
            },
            std::chrono::seconds(60)));
        s->child.kill();
    }
    auto doc = download::parse_sidecar(orv::testing::slurp(part.string() + ".idx"));
    ASSERT_TRUE(doc.ok());
    std::uint64_t credited = 0;
    for (const auto& seg : doc->segments) credited += seg.done;

    mirrors.serve_file(0, "Data/big.bin", files[1].data);
    mirrors.clear_logs();
    auto s = launch();
    ASSERT_EQ(s->call("get_catalog")["ok"], true);
    auto fin = s->job("install");
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_EQ(s->of("download://plan").at(0)["fetch_files"], 2) << "the placed file is found by its digest";
    EXPECT_EQ(asked_files(0), (std::set<std::string>{"bin/Game.exe", "Data/big.bin"}));
    EXPECT_LE(ranged_bytes(mirrors.host(0).server(), "/m/Data/big.bin"), files[1].data.size() - credited);
    for (const auto& f : files) EXPECT_EQ(orv::testing::slurp(root / f.path), f.data) << f.path;
    EXPECT_FALSE(fs::exists(part));
    const json state = json::parse(orv::testing::slurp(data_dir / "state" / "duskfall.json"));
    EXPECT_EQ(state["files"].size(), 3u) << state;
    EXPECT_EQ(state["created"].size(), 3u) << state;
    s->child.close_input();
    s->child.wait();
}

}  // namespace
}  // namespace orv::tools
