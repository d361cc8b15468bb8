// The launcher behind the command driver, as a child process: JSON lines in, JSON lines out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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
#include "platform/disk_space.hpp"
#include "support/temp_dir.hpp"

namespace orv::tools {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using orv::testing::TempDir;

// Runs the launcher's command driver as a child process, feeds it JSON lines and checks its
// answers, its events, the files it leaves and the requests that reach local test servers.
// AppDriver gives a test a private home and environment and sends calls in one batch; the update
// tests build on it with a copied binary that replaces itself. The job tests keep a session open
// instead, so that calls, progress events and kills can be interleaved. What outlives a process
// lies under data_dir and the install folder, which is how a second start in the same test picks
// up where the first one ended.
const std::string kUnavailable = "функция пока недоступна";

// Every command with arguments of the right types, as the page sends them (restart_launcher apart).
const std::vector<std::pair<std::string, json>>& every_command() {
    // The first test uses the command name as the id of its call as well, so a name may stand here
    // once only: a second entry would overwrite the first one's answer in by_id(). For the same
    // reason a name must not equal one of that test's own ids, such as "set", "get" or "number".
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
    // The order of the members matters: home is built from tmp and data_dir from home, and members
    // are initialized as declared. data_dir repeats the path the driver derives from
    // XDG_DATA_HOME, so the two have to change together. vars is handed to the child at its start;
    // later changes reach the next child, not a running one.
    TempDir tmp{"orv-app-driver"};
    fs::path home = tmp.path / "home";
    fs::path data_dir = home / ".local" / "share" / "com.orvellin.launcher";
    std::map<std::string, std::string> vars;

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(tmp.path / "run");
        // The XDG base directory rules ask for a runtime folder that its owner alone can enter.
        fs::permissions(tmp.path / "run", fs::perms::owner_all);
        fs::create_directories(tmp.path / "tmp");
        // This assignment replaces the whole map, so a derived fixture has to call this SetUp
        // first and add its own variables afterwards. TMPDIR points into the test's folder, which
        // lets a test look there for files an update left behind.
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
        // Sanitizer options and the language are passed on if the test itself has them. An unset
        // variable gives null and stays out of the map, so the child does not see it as an empty
        // string.
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LANG"})
            if (const char* v = std::getenv(keep)) vars[keep] = v;
    }

    // Runs the driver over `calls` ({id, cmd, args} each) and returns its output lines.
    std::vector<json> drive(const std::vector<json>& calls) {
        // All calls are written up front and the output is read after the child has ended. This
        // suits commands that need no reaction on the way; a test that must answer to events uses
        // a Session instead.
        std::string input;
        for (const auto& c : calls) input += c.dump() + "\n";
        auto end = orv::testing::run_child({ORV_APP_DRIVER}, orv::testing::env_lines(vars), input);
        EXPECT_TRUE(end.exited_with(0)) << "status " << end.status << "\n" << end.err;
        std::vector<json> lines;
        std::istringstream o(end.out);
        for (std::string l; std::getline(o, l);) {
            // With exceptions turned off a malformed line gives a discarded value. It fails the
            // test with the line's text but is still stored, so the lines after it are looked at
            // too.
            auto j = json::parse(l, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << l;
            lines.push_back(j);
        }
        return lines;
    }

    // Events and the closing exit line carry no string id and are left out. If two lines share an
    // id, the later one wins. The tests index the result with [], which inserts null for an absent
    // id, so presence has to be checked with count() before that.
    static std::map<std::string, json> by_id(const std::vector<json>& lines) {
        std::map<std::string, json> out;
        for (const auto& l : lines)
            if (l.contains("id") && l["id"].is_string()) out[l["id"].get<std::string>()] = l;
        return out;
    }
};

// One batch holds set_settings first, then the whole command list, then calls that must be
// refused, and get_settings last. The final call therefore shows whether anything in between
// changed the stored settings. A second start at the end shows that they came from disk and not
// from the memory of the first process.
TEST_F(AppDriver, EveryCommandAnswersAndFrameworkRefusalsComeFirst) {
    // The public site requests go to the built-in catalog's site once it has loaded: through a proxy
    // nobody runs, so nothing leaves the machine.
    vars["https_proxy"] = vars["HTTPS_PROXY"] = "http://127.0.0.1:1";
    // 100 connections is above the limit and comes back as 64 further down, while the install path
    // gives the game commands a folder that has no client in it. keep_awake is false here so that
    // the refused call below, which carries true, would be noticed if any part of it were stored.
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
    // Names must match to the letter: another case, a blank at the end, a dash for an underscore
    // or a missing letter all give an unknown command. The blank is repeated in the answer, hence
    // the two spaces in that text. A connection count of -1 does not fit the type and refuses the
    // settings as a whole, unlike 100, which fits and is clamped.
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
    // This call has no "args" key at all, so it also covers a command sent without arguments.
    calls.push_back({{"id", "get"}, {"cmd", "get_settings"}});

    auto lines = drive(calls);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (json{{"exit", 0}}));
    auto got = by_id(lines);

    // These sets decide how a failed answer is judged. A command in built_commands may fail, but
    // with a reason of its own and not with the text for unavailable functions; one in own_refusal
    // is checked by name further down. A command in none of the sets may fail with exactly the
    // unavailable text. A command that gains a real body has to move into built_commands, or its
    // first real error fails the loop below.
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
    // The catalog loads at its own pace, so either refusal is right, depending on whether it was
    // there when the command ran.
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
    // The whole line is compared, so "value" has to be present as null and not merely be missing.
    EXPECT_EQ(got["close_payment"], (json{{"id", "close_payment"}, {"ok", true}, {"value", nullptr}}));
    // The real bodies, reached through the driver with the driver's own folders.
    EXPECT_TRUE(got["get_catalog"]["ok"].get<bool>()) << got["get_catalog"];
    EXPECT_EQ(got["log_directory"]["value"], json((data_dir / "logs").string()));
    // rfind() with position 0 tests for a prefix: it gives 0 when the path begins with the home
    // folder and npos otherwise.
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

    // The answer to set_settings holds the settings after clamping, and it is the reference for
    // the rest: the later get_settings, the file on disk and the second start must all equal it.
    // Comparing with stored_in would fail, as 100 has become 64.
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
    // Different sizes settle it without reading. The last read comes up short, or empty when the
    // size is a whole number of blocks, and this ends the loop after its bytes were compared. The
    // check for eof on both streams at the end tells a finished read from a failed one. A missing
    // file makes file_size() throw.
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
    // One key pair serves the whole test: the driver gets its public half through the environment,
    // and offers that should pass are signed with it.
    test::MinisignSigner keys{tmp.path / "keys"};
    fs::path copy = tmp.path / "bin" / "orvellin-launcher";
    fs::path record = tmp.path / "installer-argv.txt";
    const std::string fixture = orv::testing::slurp(ORV_FIXTURE_INSTALLER);

    void SetUp() override {
        // The base has to run first, because it assigns vars anew and would drop the entries added
        // below.
        AppDriver::SetUp();
        fs::create_directories(copy.parent_path());
        // An update may replace the binary it was started from, so the child runs from a copy. The
        // built driver stays as it was and serves as the reference for same_bytes().
        fs::copy_file(ORV_APP_DRIVER, copy);
        fs::permissions(copy, fs::perms::owner_all);
        vars["ORV_DRIVER_UPDATER_ENDPOINTS"] = json::array({host.url("/launcher/latest.json")}).dump();
        vars["ORV_DRIVER_UPDATER_PUBKEY"] = keys.pubkey_base64();
        // The loopback host presents a certificate from the test authority, which the child has to
        // be told to accept for its HTTPS requests.
        vars["ORV_DRIVER_UPDATER_CA"] = test::test_ca_file();
        // The fixture installer inherits this variable and writes its arguments to the file it
        // names. If the file is absent, the installer did not run.
        vars["ORV_FIXTURE_RECORD"] = record.string();
    }
    void offer(const std::string& installer, const std::string& signature) {
        const std::string manifest =
            json{{"version", "9.0.0"}, {"url", host.url("/launcher/orvellin-setup")}, {"signature", signature}}.dump();
        // The handler runs later, after offer() has returned, so it holds its own copy of the
        // manifest. The signature travels inside the manifest, apart from the installer, which
        // lets a test pair any signature with any bytes.
        host.route("/launcher/latest.json", [manifest](const auto&) { return test::Reply{.status = 200, .body = manifest}; });
        host.route_bytes("/launcher/orvellin-setup", installer);
    }
    // Installs, then asks for the settings: a launcher that is still running answers that too.
    orv::testing::ChildEnd install() {
        // Both calls are sent at once, so "after" gets an answer only if the launcher goes on
        // after the install. The child is started with two arguments of its own, one of them with
        // a blank, to see whether they reach the installer unchanged and unsplit.
        std::string input = json{{"id", "install"}, {"cmd", "install_launcher_update"}}.dump() + "\n" +
                            json{{"id", "after"}, {"cmd", "get_settings"}}.dump() + "\n";
        return orv::testing::run_child({copy.string(), "--minimized", "two words"}, orv::testing::env_lines(vars), input);
    }
    static std::map<std::string, json> answers(const std::string& out) {
        std::vector<json> lines;
        std::istringstream o(out);
        // A launcher that ends for an update can stop at any point, so a malformed line is no
        // failure here; by_id() passes over it because it has no id.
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
    // sign() gives the form that goes into the manifest, while sign_file() gives the signature
    // file as text, which is needed to alter one of its lines. The altered text is put into base64
    // by hand before it is offered.
    const std::string good_sig = keys.sign(fixture);
    const std::string sig_file = keys.sign_file(fixture);
    // A minisign file has four lines: untrusted comment, signature, trusted comment, and a
    // signature over the last two. The splice keeps the first two, puts in another trusted comment
    // and keeps the fourth. The newline in the search text is needed because "untrusted comment: "
    // contains the same words. Searching backwards from size - 2 skips the newline that closes the
    // file and finds the one before the last line.
    const std::string other_comment =
        sig_file.substr(0, sig_file.find("\ntrusted comment: ") + 1) + "trusted comment: file:other\n" +
        sig_file.substr(sig_file.rfind('\n', sig_file.size() - 2) + 1);
    struct Case {
        std::string name, installer, signature, text;
    };
    // The first four offers fail in the checks after the download. The last two are properly
    // signed and get as far as the install step, where a script is refused for its format and a
    // bare ELF header cannot be started. Each text is the beginning of the expected message.
    // "\x7f" stands apart from "ELF" because a hex escape would otherwise take the E as another
    // digit, and the length 4 is given explicitly.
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
    // The cases share one host, one copy of the launcher and one record path. The checks at the
    // end of a round therefore also ensure that the next round starts with an unchanged binary, no
    // record and no temporary files.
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
    // The launcher has to accept both kinds of minisign signature, the legacy one over the file
    // itself and the newer one over its hash.
    for (bool legacy : {true, false}) {
        // A record left by the first round would satisfy the wait below before the second
        // installer had run.
        fs::remove(record);
        offer(fixture, keys.sign(fixture, {.legacy = legacy}));
        auto end = install();
        EXPECT_TRUE(end.exited_with(0)) << end.err;
        EXPECT_NE(end.out.find("{\"exit\":0}"), std::string::npos) << end.out;
        std::string argv;
        // The installer runs on after the launcher has ended, so its record may come late or be
        // half written when it is first read. Waiting for the last argument with its newline means
        // that the whole list is there.
        ASSERT_TRUE(test::wait_until([&] {
            argv = orv::testing::slurp(record);
            return argv.ends_with("two words\n");
        })) << "legacy " << legacy << ": " << argv;
        // The switches come first, then /ARGS, then the launcher's own arguments in their old
        // order. There is one argument a line, so "two words" on a single line shows that it was
        // not split at the blank.
        EXPECT_NE(argv.find("\n/P\n/R\n/UPDATE\n/ARGS\n--minimized\ntwo words\n"), std::string::npos) << argv;
    }
}

// What every "download://progress" holds, whatever the run and however it ends.
void expect_sane_progress(const json& p) {
    EXPECT_LE(p["percent"].get<double>(), 100.0) << p;
    // The bound is at least 1, so with a total of 0 bytes a done count of 1 is still accepted;
    // with a total of 500 the limit is 500.
    EXPECT_LE(p["done_bytes"].get<std::uint64_t>(), std::max<std::uint64_t>(p["total_bytes"].get<std::uint64_t>(), 1)) << p;
    EXPECT_LE(p["done_files"].get<std::uint64_t>(), p["total_files"].get<std::uint64_t>()) << p;
    // A pause is reported in the separate "paused" field. The phase keeps the name of the step
    // that was interrupted, such as "downloading".
    EXPECT_NE(p["phase"], "paused") << p;
}

// The launcher behind the driver installs, repairs and updates a game from two loopback mirrors
// whose catalog and manifest are signed with a key only the driver trusts.
class JobDriver : public AppDriver {
protected:
    test::MirrorHosts mirrors;
    // This is not const because a derived test moves it to a new folder for each of its cases. The
    // helpers and lambdas read it when they are called, so they follow the move.
    fs::path root = tmp.path / "games" / "duskfall";

    static std::string pattern(std::size_t n, int seed) {
        std::string s(n, '\0');
        // The same size and seed give the same bytes, so a test can build the expected contents
        // again instead of storing them. The shifted term moves the sequence on by one every 2048
        // bytes: with seed 1 the byte at 0 is 11 and the byte at 2048 is 12, so data written 2048
        // bytes off does not match.
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed * 11 + (i >> 11)) & 0xff);
        return s;
    }

    void SetUp() override {
        AppDriver::SetUp();
        // This replaces the address on port 1 from the base, so the catalog now loads. Its
        // signature checks out because the driver is given the mirrors' public key in the next
        // line.
        vars["ORVELLIN_CATALOG_URL"] = mirrors.host(0).url("/launcher/catalog.json");
        vars["ORV_DRIVER_SIGNING_KEY"] = mirrors.public_key_hex();
    }
    void publish_catalog(const std::string& version, json tact = nullptr) {
        // With tact left null the game comes from the two mirrors; with coordinates it comes from
        // the content network. Publishing changes the served file alone, so the tests call
        // get_catalog afterwards to make a running launcher load it.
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

    // One driver process with its pipes held open. Answers and events arrive mixed on the same
    // output, and there is no reader in the background: a line is taken in only while call() or
    // await_event() waits. call() keeps the events it passes, whereas await_event() drops answers,
    // so the answer to a call has to be read by call() itself.
    struct Session {
        Session(const std::map<std::string, std::string>& vars, const fs::path& err)
            : child({ORV_APP_DRIVER}, orv::testing::env_lines(vars), err.string()) {}
        orv::testing::DrivenChild child;
        std::vector<json> events;
        int next = 0;

        // Every event is kept, and every progress event of every run, killed ones too, is checked.
        void keep(const json& j) {
            events.push_back(j);
            if (j["event"] == "download://progress") expect_sane_progress(j["payload"]);
            if (j["event"] == "download://finished") {
                const json& fin = j["payload"];
                // When a job ends, its last progress event must already name the outcome, so a
                // page that shows progress alone ends in the right state. The fatal check needs a
                // function without a return value and leaves keep() only, not the calling test.
                const char* phase = fin["ok"].get<bool>() ? "done" : fin["cancelled"].get<bool>() ? "cancelled" : "failed";
                auto last = of("download://progress");
                ASSERT_FALSE(last.empty()) << fin;
                EXPECT_EQ(last.back()["phase"], phase) << fin;
            }
        }
        // Sends one call and reads up to its answer; events on the way are kept.
        json call(const std::string& cmd, json args = json::object()) {
            // The counter makes the ids c0, c1 and so on unique within the session, so a late
            // answer to an earlier call is not taken for this one. If the output ends first, the
            // call fails the test and gives null.
            const std::string id = "c" + std::to_string(next++);
            EXPECT_TRUE(child.send(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
            while (auto line = child.read_line()) {
                auto j = json::parse(*line, nullptr, false);
                if (j.contains("event")) keep(j);
                if (j.value("id", json()) == json(id)) return j;
            }
            ADD_FAILURE() << cmd << " got no answer";
            return json();
        }
        // Reads events up to the first `name` whose payload satisfies `wanted`, and gives that payload.
        json await_event(const std::string& name, const std::function<bool(const json&)>& wanted = nullptr) {
            // Without a predicate the first event of that name is enough. The search starts at the
            // next unread line, so an event that was already kept by an earlier call does not
            // count; of() finds those.
            while (auto line = child.read_line()) {
                auto j = json::parse(*line, nullptr, false);
                if (!j.contains("event")) continue;
                keep(j);
                if (j["event"] == name && (!wanted || wanted(j["payload"]))) return j["payload"];
            }
            ADD_FAILURE() << "no " << name << " came";
            return json();
        }
        // Reads up to the job's end; gives the payload of "download://finished".
        json finished() { return await_event("download://finished"); }
        std::vector<json> of(const std::string& name) const {
            std::vector<json> out;
            for (const auto& e : events)
                if (e["event"] == name) out.push_back(e["payload"]);
            return out;
        }
        // The answer to start_job for the game; `path` null keeps the folder the state knows.
        json start(const std::string& mode, json path = nullptr) {
            return call("start_job", {{"gameId", "duskfall"}, {"mode", mode}, {"installPath", std::move(path)}});
        }
        json job(const std::string& mode) {
            // Clearing first makes of() speak of this run alone, which matters for tests that look
            // at the first plan. The answer to start_job says just that the job was accepted; its
            // result comes with the finished event.
            events.clear();
            auto r = start(mode);
            EXPECT_EQ(r["ok"], true) << r;
            EXPECT_TRUE(r["value"].is_null()) << r;
            return finished();
        }
    };
    std::unique_ptr<Session> launch() {
        return std::make_unique<Session>(vars, tmp.path / "driver.err");
    }

    std::vector<std::string> file_requests(int mirror) const {
        // Catalog and manifest requests are left out by prefix, and what remains is the game's
        // files in the order asked. They are named as in the manifest, without the "/m/" that the
        // server's own log has.
        std::vector<std::string> out;
        for (auto& p : mirrors.paths(mirror))
            if (!p.starts_with(test::MirrorHosts::kManifest) && !p.starts_with("/launcher")) out.push_back(p);
        return out;
    }
    // A file in segments is asked for more than once.
    std::set<std::string> asked_files(int mirror) const {
        // The list is kept in a variable because both iterators must come from the same vector;
        // two calls would give two.
        auto all = file_requests(mirror);
        return {all.begin(), all.end()};
    }
};

// Phases in the order a mirror job passes them; extracting comes back to downloading.
void expect_phase_order(const std::vector<json>& progress) {
    // The variable at holds the furthest phase reached so far. A phase may repeat or be left out,
    // but it may not go back: "downloading" at 2 after "finalizing" at 3 fails. Extracting is
    // passed over before the lookup, as it has no fixed place, and the last event has to be
    // "done".
    const std::vector<std::string> order = {"planning", "verifying", "downloading", "finalizing", "done"};
    std::size_t at = 0;
    for (const auto& p : progress) {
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
    // The archive counts with its packed size, because that is what travels; the sizes of the
    // files inside it do not enter the sum.
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.data.size();
    publish_catalog("1.0");
    mirrors.publish(files, 0);

    auto s = launch();
    ASSERT_EQ(s->call("get_catalog")["ok"], true);
    auto started = s->start("install", root.string());
    ASSERT_EQ(started["value"], json(nullptr)) << started;
    auto fin = s->finished();
    // The elapsed time differs from run to run, so it is copied from the answer into the
    // expectation. The other fields, and the set of fields itself, must match exactly.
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
    // The executable stands first in the manifest but has to be the last file asked for.
    EXPECT_EQ(file_requests(0).back(), "bin/Game.exe");
    const json state = json::parse(orv::testing::slurp(data_dir / "state" / "duskfall.json"));
    EXPECT_EQ(state["installed"], true);
    // The three are the executable, big.bin and a.txt. Neither the archive nor the files unpacked
    // from it are counted as created.
    EXPECT_EQ(state["created"].size(), 3u) << state;

    // A flipped byte in the big file, size and time kept: an update trusts it, a repair fetches that file alone.
    const fs::path big = root / "Data/big.bin";
    const auto when = fs::last_write_time(big);
    {
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        // The byte at offset 3145745 is 0x8b in this pattern, so writing 0x01 there does change
        // the file. The block closes the stream before the old time is set back, since a flush on
        // closing would otherwise stamp the file anew.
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
    // One wrong byte costs the whole file: the repair reports all 9 MiB as fetched.
    EXPECT_EQ(fin["bytes"], files[1].data.size());
    EXPECT_EQ(orv::testing::slurp(big), files[1].data);

    // To 1.1: one file changed, one added; only the new one becomes the launcher's.
    files[2].data = pattern(6'000, 30);
    files.push_back({"Data/new.txt", pattern(700, 31)});
    publish_catalog("1.1");
    mirrors.publish(files, 0);
    // The running launcher still has the catalog for 1.0; it has to load the new one before the
    // update can aim at 1.1.
    ASSERT_EQ(s->call("get_catalog")["ok"], true);
    mirrors.clear_logs();
    fin = s->job("update");
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_EQ(asked_files(0), (std::set<std::string>{"Data/a.txt", "Data/new.txt"}));
    const json after = json::parse(orv::testing::slurp(data_dir / "state" / "duskfall.json"));
    EXPECT_EQ(after["created"].size(), 4u) << after;
    EXPECT_EQ(s->call("game_status", {{"gameId", "duskfall"}})["value"]["installedVersion"], "1.1");
    s->child.close_input();
    // wait() gives the raw wait status, so the exit code has to be taken out with the macros.
    // Closing the input is what lets the driver end by itself.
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
    // The mirrors offer a complete game too, so a job that took the wrong path would work and show
    // up in their logs. The logs are cleared before the launcher starts, and the checks below
    // expect no file or manifest request there.
    mirrors.publish({{"bin/Game.exe", pattern(100, 1)}}, 0);
    mirrors.clear_logs();

    auto s = launch();
    ASSERT_EQ(s->call("get_catalog")["ok"], true);
    // The folder is new and holds no files, so this repair has to fetch the whole game.
    ASSERT_EQ(s->start("repair", root.string())["ok"], true);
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
        // Both ends of a range belong to it: "bytes=0-1023" is 1024 bytes, hence b + 1 - a. A
        // request for the path without such a header fails the test. The sum is what was asked
        // for, which can be more than what arrived.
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
    // The big file is slowed down so that the launcher can be killed in the middle of it, while
    // the small ones come at full speed.
    mirrors.serve_file(0, "Data/big.bin", files[1].data, 2 << 20);
    const fs::path part = root / "Data/big.bin.orvpart";
    {
        auto s = launch();
        ASSERT_EQ(s->call("get_catalog")["ok"], true);
        ASSERT_EQ(s->start("install", root.string())["ok"], true);
        // The small file is in place and the big one has a checkpoint that credits something.
        ASSERT_TRUE(test::wait_until(
            [&] {
                // The driver writes this file while the test reads it, so a sidecar that is absent
                // or does not parse just means polling again.
                auto doc = download::parse_sidecar(orv::testing::slurp(part.string() + ".idx"));
                if (!doc.ok() || !fs::exists(root / "Data/a.txt")) return false;
                for (const auto& seg : doc->segments)
                    if (seg.done > 0) return true;
                return false;
            },
            std::chrono::seconds(60)));
        s->child.kill();
    }
    // This is read once the process is dead, so the figures cannot move any more. The checkpoint
    // may credit more than the poll saw, and the limit below has to use the final value.
    auto doc = download::parse_sidecar(orv::testing::slurp(part.string() + ".idx"));
    ASSERT_TRUE(doc.ok());
    std::uint64_t credited = 0;
    for (const auto& seg : doc->segments) credited += seg.done;

    mirrors.serve_file(0, "Data/big.bin", files[1].data);
    mirrors.clear_logs();
    auto s = launch();
    ASSERT_EQ(s->call("get_catalog")["ok"], true);
    // No folder is given this time: the new process has to know it from what the killed one had
    // stored.
    auto fin = s->job("install");
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_EQ(s->of("download://plan").at(0)["fetch_files"], 2) << "the placed file is found by its digest";
    EXPECT_EQ(asked_files(0), (std::set<std::string>{"bin/Game.exe", "Data/big.bin"}));
    // Credited bytes must not be asked for again. If the sidecar credits 4 MiB of the 12, the
    // ranges may add up to 8 MiB at most; starting over would give 12.
    EXPECT_LE(ranged_bytes(mirrors.host(0).server(), "/m/Data/big.bin"), files[1].data.size() - credited);
    for (const auto& f : files) EXPECT_EQ(orv::testing::slurp(root / f.path), f.data) << f.path;
    EXPECT_FALSE(fs::exists(part));
    const json state = json::parse(orv::testing::slurp(data_dir / "state" / "duskfall.json"));
    EXPECT_EQ(state["files"].size(), 3u) << state;
    EXPECT_EQ(state["created"].size(), 3u) << state;
    s->child.close_input();
    s->child.wait();
}

// Pause, resume and cancel on a mirror slow enough to find the job in the middle of a file.
TEST_F(JobDriver, PauseResumeAndCancelOnAThrottledMirror) {
    const std::vector<test::MirrorFile> files = {
        {"bin/Game.exe", pattern(100'000, 8)}, {"Data/big.bin", pattern(2 << 20, 9)}, {"Data/a.txt", pattern(3'000, 10)}};
    publish_catalog("1.0");
    mirrors.publish(files, 0);
    mirrors.serve_file(0, "Data/big.bin", files[1].data, 512 << 10);
    const fs::path big = root / "Data/big.bin";
    const fs::path part = root / "Data/big.bin.orvpart";
    // Some bytes are done and the phase is still downloading, so the job is in the middle of its
    // work when the test acts.
    const auto moving = [](const json& p) { return p["phase"] == "downloading" && p["done_bytes"].get<std::uint64_t>() > 0; };
    const auto pause = [](bool on) { return json{{"gameId", "duskfall"}, {"paused", on}}; };
    auto s = launch();
    ASSERT_EQ(s->call("get_catalog")["ok"], true);

    // Paused: the phase stays, no byte comes, the speed falls by a quarter a tick and the time left goes.
    ASSERT_EQ(s->start("install", root.string())["value"], json(nullptr));
    s->await_event("download://progress", moving);
    ASSERT_EQ(s->call("pause_job", pause(true))["value"], json(nullptr));
    // The index is taken once the pause was answered, so the speed check further down starts with
    // events that came later.
    const std::size_t paused_from = s->events.size();
    // Data already on its way may still arrive just after the pause. The test therefore waits
    // until the time left is gone and takes that event as the base; the received bytes must stay
    // the same in the three events that follow.
    const json settled =
        s->await_event("download://progress", [](const json& p) { return p["paused"] == true && p["eta_secs"].is_null(); });
    std::vector<json> held = {settled};
    for (int i = 0; i < 3; ++i) held.push_back(s->await_event("download://progress"));
    for (const auto& p : held) {
        EXPECT_EQ(p["paused"], true) << p;
        EXPECT_EQ(p["phase"], "downloading") << p;
        EXPECT_EQ(p["net_bytes"], settled["net_bytes"]) << p;
        EXPECT_TRUE(p["eta_secs"].is_null()) << p;
    }
    std::size_t decays = 0;
    json prev;
    for (std::size_t i = paused_from; i < s->events.size(); ++i) {
        if (s->events[i]["event"] != "download://progress") continue;
        const json& p = s->events[i]["payload"];
        // A pair of events counts only if the earlier one was already paused and nothing was
        // received between them, as new bytes would lift the speed. The limits leave room for a
        // speed reported without its fraction: after 1001 the next value may lie between 750 and
        // 751.5, because the true value before may have been almost 1002.
        if (!prev.is_null() && prev["paused"] == true && p["net_bytes"] == prev["net_bytes"]) {
            // One sample a tick with nothing received: the smoothed speed keeps three quarters.
            const double was = prev["speed_bps"].get<double>(), now = p["speed_bps"].get<double>();
            EXPECT_GE(now, std::floor(was * 0.75)) << prev << "\n" << p;
            EXPECT_LE(now, was * 0.75 + 0.75) << prev << "\n" << p;
            ++decays;
        }
        prev = p;
    }
    // Without a minimum the loop could find no fitting pair and check nothing.
    EXPECT_GE(decays, 3u);
    ASSERT_EQ(s->call("pause_job", pause(false))["value"], json(nullptr));
    auto fin = s->finished();
    EXPECT_EQ(fin["ok"], true) << fin;
    for (const auto& f : files) EXPECT_EQ(orv::testing::slurp(root / f.path), f.data) << f.path;

    // Cancelled while running, then while paused: the partial stays and the next job starts from it.
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "cancelled while paused" : "cancelled while running");
        // In the first round the finished file is removed so that there is something to download.
        // The second round needs no such step: it starts from the partial the first one left,
        // which is why its plan must show bytes to resume.
        if (!paused) fs::remove(big);
        s->events.clear();
        ASSERT_EQ(s->start("update")["value"], json(nullptr));
        s->await_event("download://progress", moving);
        if (paused) {
            EXPECT_GT(s->of("download://plan").at(0)["resume_bytes"].get<std::uint64_t>(), 0u);
            ASSERT_EQ(s->call("pause_job", pause(true))["value"], json(nullptr));
            // The cancel is sent once a paused event was seen, so it meets a job that has really
            // stopped.
            s->await_event("download://progress", [](const json& p) { return p["paused"] == true; });
        }
        ASSERT_EQ(s->call("cancel_job", {{"gameId", "duskfall"}})["value"], json(nullptr));
        const std::size_t cancelled_from = s->events.size();
        fin = s->finished();
        EXPECT_EQ(fin, (json{{"gameId", "duskfall"}, {"ok", false}, {"cancelled", true}, {"message", "Отменено"},
                             {"elapsedSecs", fin["elapsedSecs"]}, {"bytes", fin["bytes"]}}));
        EXPECT_EQ(s->call("game_status", {{"gameId", "duskfall"}})["value"]["busy"], false);
        EXPECT_TRUE(fs::exists(part));
        EXPECT_FALSE(fs::exists(big));
        if (paused) {
            // Cancelling must not wake the job on its way out: progress that comes after the
            // cancel was answered still has to say paused.
            for (std::size_t i = cancelled_from; i < s->events.size(); ++i) {
                if (s->events[i]["event"] != "download://progress") continue;
                EXPECT_EQ(s->events[i]["payload"]["paused"], true);
            }
        }
    }

    mirrors.serve_file(0, "Data/big.bin", files[1].data);
    mirrors.clear_logs();
    fin = s->job("update");
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_GT(s->of("download://plan").at(0)["resume_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(asked_files(0), (std::set<std::string>{"Data/big.bin"}));
    // Asking for less than the full size shows that the partial was used and the download did not
    // start over.
    EXPECT_LT(ranged_bytes(mirrors.host(0).server(), "/m/Data/big.bin"), files[1].data.size());
    EXPECT_EQ(orv::testing::slurp(big), files[1].data);
    EXPECT_FALSE(fs::exists(part));
    s->child.close_input();
    s->child.wait();
}

// Regular files and links below `root`, relative, with '/'.
std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_symlink() || !it->is_directory()) out.insert(it->path().lexically_relative(root).generic_string());
    return out;
}

// Whether the process holds open a file that `wanted` picks by its path.
bool holds_open(pid_t pid, const std::function<bool(const fs::path&)>& wanted) {
    std::error_code ec;
    // On Linux this folder has one link for each open descriptor, pointing to the file. A
    // descriptor can be closed between the listing and the reading of its link; that entry is
    // skipped. If the process is gone, the answer is false.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        const fs::path to = fs::read_symlink(it->path(), lec);
        if (!lec && wanted(to)) return true;
    }
    return false;
}

// The file holds exactly `data`; read in blocks, as the files here are large.
bool holds(const fs::path& file, const std::string& data) {
    std::error_code ec;
    // A missing file gives an error and so false, without an exception. The size is compared
    // first, which spares reading a partial. A read that yields nothing before the end also gives
    // false instead of looping for ever.
    if (fs::file_size(file, ec) != data.size() || ec) return false;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t at = 0; at < data.size();) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0 || std::memcmp(block.data(), data.data() + at, n) != 0) return false;
        at += n;
    }
    return true;
}

// Polls without sleeping: the moments looked for may last a few milliseconds.
bool spin_until(const std::function<bool()>& done) {
    // The condition is checked before the clock, so one that already holds succeeds at once. The
    // limit of 60 seconds turns a moment that was missed into a failed test instead of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done())
        if (std::chrono::steady_clock::now() >= until) return false;
    return true;
}

// One game of mixed files, a 64 MiB one in segments with pieces, and an archive.
class KillDriver : public JobDriver {
protected:
    std::vector<test::MirrorFile> files;
    std::map<std::string, std::string> unpacked;  // the archive's files, by their path in the install folder
    // The state lists unpacked archives by this digest, not by their path.
    std::string pack_sha;

    void SetUp() override {
        JobDriver::SetUp();
        unpacked = {{"Data/inner/one.bin", pattern(6 << 20, 14)}, {"Data/inner/two.txt", "two"}};
        const std::string zip =
            test::make_zip({{"inner/one.bin", unpacked["Data/inner/one.bin"], 8}, {"inner/two.txt", "two", 0}});
        // The digest is taken from the very bytes that are published below. A zip built a second
        // time for the mirror would have to be identical for the state to match.
        pack_sha = test::sha256_hex(zip);
        files = {{"bin/Game.exe", pattern(300'000, 11)},
                 {"Data/big.bin", pattern(64 << 20, 12), false, 1 << 20},
                 {"Data/a.txt", pattern(5'000, 13)},
                 {"Data/b.bin", pattern(700'000, 15), false, 256 << 10},
                 {"Data/pack.zip", zip, true}};
        publish_catalog("1.0");
        mirrors.publish(files, 0);
    }
    // The position must follow the list above, where the big file stands second.
    const test::MirrorFile& big() const { return files[1]; }
};

TEST_F(KillDriver, ARerunAfterAKillEndsWithTheSameTreeAndFetchesNothingPlacedBefore) {
    // The lambda reads root when it is called, so it compares with the folder of the case that is
    // running and not with the one at the time it was made.
    const auto game_file = [this](const fs::path& p) {
        for (const auto& f : files)
            if (p == root / f.path) return true;
        return false;
    };
    struct Case {
        std::string name;
        std::string mode;            // of the killed job
        bool installed_before;       // a whole install ran first
        bool throttled;              // the big file keeps the killed job busy
        std::function<bool(pid_t)> moment;
        std::optional<bool> archive_recorded;  // in the state at the kill; none when either may be
    };
    // The first case strikes while a repair reads files that are already there, the second just
    // after the small files were placed and the archive was removed, the third while the archive
    // is still open. In the second the state may or may not have been written by then, so it names
    // no expectation about the archive.
    const std::vector<Case> cases = {
        {"repair-hashing", "repair", true, false,
         [&](pid_t pid) { return holds_open(pid, game_file); }, true},
        // Files placed a moment ago: their stamps wait for the ticker's next periodic flush.
        {"just-placed", "install", false, true,
         [&](pid_t) {
             return fs::exists(root / "Data/a.txt") && fs::exists(root / "Data/b.bin") &&
                    fs::exists(root / "Data/inner/two.txt") && !fs::exists(root / "Data/pack.zip");
         },
         std::nullopt},
        {"unpacking", "install", false, true,
         [&](pid_t pid) {
             return fs::exists(root / "Data/inner") &&
                    holds_open(pid, [&](const fs::path& p) { return p == root / "Data/pack.zip"; });
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, but the state file of the game is shared by all three. An
        // install into a new folder must not take over what the state said of the old one: the
        // third case expects the archive to be unrecorded although the second ended with it
        // recorded.
        root = tmp.path / "games" / c.name;
        // This lifts the slowdown that the case before may have set.
        mirrors.serve_file(0, "Data/big.bin", big().data);
        if (c.installed_before) {
            auto s = launch();
            ASSERT_EQ(s->call("get_catalog")["ok"], true);
            ASSERT_EQ(s->start("install", root.string())["value"], json(nullptr));
            ASSERT_EQ(s->finished()["ok"], true);
            s->child.close_input();
            s->child.wait();
        }
        if (c.throttled) mirrors.serve_file(0, "Data/big.bin", big().data, 2 << 20);
        {
            auto s = launch();
            ASSERT_EQ(s->call("get_catalog")["ok"], true);
            // After a whole install the folder is known, so null is sent and the repair must find
            // it. Otherwise this is the first job in the folder and has to name it.
            const json path = c.installed_before ? json(nullptr) : json(root.string());
            ASSERT_EQ(s->start(c.mode, path)["value"], json(nullptr));
            const pid_t pid = s->child.pid();
            // The kill follows at once, without a sleep or another call, since any delay could let
            // the job leave the state the case is about.
            ASSERT_TRUE(spin_until([&] { return c.moment(pid); }));
            s->child.kill();
        }

        // What the killed run left: files in place, and partials with what their sidecars credit.
        std::set<std::string> placed;
        // A file counts as placed if its contents are right, whatever the state says about it.
        // Credits are added up over the segments of a sidecar; a file without one gets no entry.
        // The archive is left out, as its progress is judged by the state.
        std::map<std::string, std::uint64_t> credited;
        for (const auto& f : files) {
            if (f.archive) continue;
            if (holds(root / f.path, f.data)) placed.insert(f.path);
            auto doc = download::parse_sidecar(orv::testing::slurp((root / f.path).string() + ".orvpart.idx"));
            if (!doc.ok()) continue;
            for (const auto& seg : doc->segments) credited[f.path] += seg.done;
        }
        // The state has to be readable although the process was killed: a half-written file would
        // make the parser throw and end the test.
        const json at_kill = json::parse(orv::testing::slurp(data_dir / "state" / "duskfall.json"));
        const bool recorded = std::count(at_kill["extracted"].begin(), at_kill["extracted"].end(), json(pack_sha)) > 0;
        if (c.archive_recorded) {
            EXPECT_EQ(recorded, *c.archive_recorded);
        }

        mirrors.serve_file(0, "Data/big.bin", big().data);
        mirrors.clear_logs();
        auto s = launch();
        ASSERT_EQ(s->call("get_catalog")["ok"], true);
        const json fin = s->job(c.mode);
        EXPECT_EQ(fin["ok"], true) << fin;
        // Both mirrors are asked, because a file that came again from the second one would be
        // missing from the first one's log.
        std::set<std::string> asked = asked_files(0);
        for (const auto& p : asked_files(1)) asked.insert(p);
        for (const auto& p : placed) EXPECT_FALSE(asked.count(p)) << p << " was in place before the kill";
        // An archive counts as unpacked only once the state says so; until then it comes again.
        EXPECT_EQ(asked.count("Data/pack.zip") == 1, !recorded);
        for (const auto& [path, done] : credited) {
            const auto f = std::find_if(files.begin(), files.end(), [&](const auto& m) { return m.path == path; });
            EXPECT_LE(ranged_bytes(mirrors.host(0).server(), "/m/" + path), f->data.size() - done) << path;
        }

        // The sets differ in the archive: own holds the plain files, which are what counts as
        // created; all adds the archive, which is stamped in the state though it is gone from the
        // disk; tree is own and the unpacked files, which is what has to lie in the folder.
        std::set<std::string> tree, all, own;
        for (const auto& f : files) {
            all.insert(f.path);
            if (f.archive) continue;
            own.insert(f.path);
            EXPECT_TRUE(holds(root / f.path, f.data)) << f.path;
        }
        tree = own;
        for (const auto& [path, data] : unpacked) {
            tree.insert(path);
            EXPECT_TRUE(holds(root / path, data)) << path;
        }
        // Equality also rules out leftovers: a partial, a sidecar or the archive itself would be
        // one entry too many.
        EXPECT_EQ(tree_of(root), tree);
        const json st = json::parse(orv::testing::slurp(data_dir / "state" / "duskfall.json"));
        EXPECT_EQ(st["installed"], true);
        // The archive is recorded once, even when it was unpacked a second time after the kill.
        EXPECT_EQ(st["extracted"], json::array({pack_sha}));
        std::set<std::string> stamped, created;
        for (const auto& [path, stamp] : st["files"].items()) {
            stamped.insert(path);
            const auto f = std::find_if(files.begin(), files.end(), [&](const auto& m) { return m.path == path; });
            ASSERT_NE(f, files.end()) << path;
            EXPECT_EQ(stamp["size"], f->data.size()) << path;
            EXPECT_EQ(stamp["sha256"], test::sha256_hex(f->data)) << path;
        }
        for (const auto& p : st["created"]) created.insert(p.get<std::string>());
        EXPECT_EQ(stamped, all);
        EXPECT_EQ(created, own);
        s->child.close_input();
        s->child.wait();
    }
}

TEST_F(JobDriver, UninstallRemovesOnlyWhatTheLauncherCreatedAndTheClientLast) {
    const std::vector<test::MirrorFile> files = {
        {"bin/Game.exe", pattern(50'000, 20)},     {"Data/a.txt", pattern(1'000, 21)},
        {"Data/sub/c.txt", pattern(1'000, 22)},    {"Data/b.bin", pattern(20'000, 23)},
        {"Data/deep/x/y.txt", pattern(900, 24)},   {"Data/old.txt", pattern(800, 25)},
        {"Data/pack.zip", test::make_zip({{"inner/one.txt", "one", 0}}), true}};
    publish_catalog("1.0");
    mirrors.publish(files, 0);
    // There before the launcher: overwritten by the install, yet never the launcher's.
    fs::create_directories(root / "Data");
    // The install replaces these contents, but the file was there first, so it must stay when the
    // game is removed.
    orv::testing::spit(root / "Data/old.txt", "from before");
    auto s = launch();
    ASSERT_EQ(s->call("get_catalog")["ok"], true);
    ASSERT_EQ(s->start("install", root.string())["value"], json(nullptr));
    ASSERT_EQ(s->finished()["ok"], true);
    const json status = {{"gameId", "duskfall"}};
    ASSERT_EQ(s->call("game_status", status)["value"]["ours"], true);

    // The player's own file, two links out of the folder, and a folder where a file of ours was.
    const fs::path outside = tmp.path / "outside";
    fs::create_directories(outside / "sub");
    orv::testing::spit(outside / "a.txt", "outside a");
    orv::testing::spit(outside / "sub/c.txt", "outside c");
    orv::testing::spit(root / "Data/mine.txt", "mine");
    // Two places where the launcher put something now lead outside: a link in place of a file, and
    // a linked folder in place of the one that held c.txt. Following either while deleting would
    // destroy the files in outside, whose contents are checked at the end.
    fs::remove(root / "Data/a.txt");
    fs::create_symlink(outside / "a.txt", root / "Data/a.txt");
    fs::remove_all(root / "Data/sub");
    fs::create_directory_symlink(outside / "sub", root / "Data/sub");
    fs::remove(root / "Data/b.bin");
    // The inner folder keeps b.bin from being empty, so it cannot be removed in the way a file or
    // an empty folder can, and the first uninstall has to stop there.
    fs::create_directories(root / "Data/b.bin/held");

    const auto refused = s->call("uninstall_game", status);
    ASSERT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(refused["error"].get<std::string>().rfind("не удалось удалить Data/b.bin: ", 0), 0u) << refused;
    EXPECT_TRUE(fs::exists(root / "bin/Game.exe")) << "the client goes only after every other file";
    EXPECT_FALSE(fs::exists(root / "Data/deep"));
    // After the failure the folder and the state are kept. Without them the second call would not
    // know where the game is or which files are the launcher's.
    EXPECT_EQ(s->call("game_status", status)["value"]["installPath"], root.string());
    EXPECT_TRUE(fs::exists(data_dir / "state" / "duskfall.json"));

    fs::remove_all(root / "Data/b.bin");
    // The second run meets files that the first one had already deleted, and their absence must
    // not be an error.
    const auto done = s->call("uninstall_game", status);
    EXPECT_EQ(done["value"], json(nullptr)) << done;
    // What stays was not the launcher's to delete: the player's file, the file from before the
    // install, the two links and the file unpacked from the archive. The executable is gone now,
    // as nothing else stood in the way.
    EXPECT_EQ(tree_of(root),
              (std::set<std::string>{"Data/a.txt", "Data/inner/one.txt", "Data/mine.txt", "Data/old.txt", "Data/sub"}));
    // The contents are those of the install, not "from before": the file was overwritten and yet
    // kept.
    EXPECT_EQ(orv::testing::slurp(root / "Data/old.txt"), files[5].data);
    EXPECT_EQ(orv::testing::slurp(outside / "a.txt"), "outside a");
    EXPECT_EQ(orv::testing::slurp(outside / "sub/c.txt"), "outside c");
    EXPECT_FALSE(fs::exists(data_dir / "state" / "duskfall.json"));
    EXPECT_TRUE(s->call("game_status", status)["value"]["installPath"].is_null());
    // The folder has to disappear from the saved settings as well as from the answer, or the next
    // start would take the game to be there again.
    EXPECT_FALSE(json::parse(orv::testing::slurp(data_dir / "settings.json"))["install_paths"].contains("duskfall"));
    s->child.close_input();
    s->child.wait();
}

}  // namespace
}  // namespace orv::tools
