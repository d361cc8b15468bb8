// The launcher with its real page on the GTK backend, for the page's WebDriver test. Its folders come
// from the environment like the launcher's own; the opener and the folder picker answer to the test,
// and no host outside the machine is reached. With ORV_TEST_CATALOG_FILE the catalog is that file,
// served and signed by a loopback content host whose key only this program trusts. With
// ORV_TEST_SIGNED_IN_WORLD the account service and the site API are loopback fakes started here (see
// the site world below). ORV_TEST_ADDONS adds a signed addon list beside the catalog whose archives
// arrive in slow pieces. With ORV_TEST_UPDATE the updater asks one HTTPS loopback host, which offers a
// newer launcher whose installer is signed by another key. ORV_TEST_MIRROR names a catalog game whose
// files then come from two loopback mirrors, which also serve the catalog under their shared key.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>


#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "catalog/load.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support/content_host.hpp"
#include "support/fake_notifier.hpp"
#include "support/oidc_provider.hpp"
#include "support/site_api.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/mirror_hosts.hpp"
#include "support/zip_writer.hpp"
#include "ui/app_context.hpp"

using namespace orv;

namespace {

// get_catalog as the product runs it, with the test host's key in place of the built-in one.
void answer_catalog(shell::Invoke& inv, const std::string& key) {
    auto state = inv.state<app::App>();
    if (!state.ok()) {
        inv.resolver().answer(std::move(state).error());
        return;
    }
    auto a = *state;
    asio::co_spawn(
        a->runtime->executor(),
        [a, inv, key]() -> asio::awaitable<void> {
            catalog::CatalogContext ctx;
            ctx.env = a->env;
            ctx.signing_key = key;
            auto c = co_await catalog::load_catalog(a->http, a->catalog, ctx);
            inv.resolver().answer(Result<nlohmann::ordered_json>(nlohmann::ordered_json::parse(catalog::catalog_reply(c))));
        },
        asio::detached);
}

// The signed-in world: a loopback OpenID provider the core signs in against and the site API fake
// the signed site commands reach. Replies are scripted by path below /api/v1/, optionally led by a
// method ("POST donate" before "donate"), from the file in ORV_TEST_SITE_FILE and later through the
// command test_site; a reply may carry "then", replies scripted the moment it is served (a purchase
// lowering the balance that the next terms reload reads). A path never scripted echoes the request (the
// fake's own answer); a scripted path asked with a method it has no reply for gets 404.
class SiteWorld {
public:
    SiteWorld() : site_(idp_) {
        ::setenv("ORVELLIN_ID_ISSUER", idp_.issuer().c_str(), 1);
        ::setenv("ORVELLIN_ID_CLIENT", idp_.client_id().c_str(), 1);
    }

    std::string base() const { return site_.base(); }

    // {key: {"status": 200, "body": JSON, "then": {key: reply, ...}}, ...}
    void script_all(const nlohmann::ordered_json& replies) {
        for (const auto& [key, reply] : replies.items()) script(key, reply);
    }

    void script(const std::string& key, const nlohmann::ordered_json& reply) {
        const auto space = key.find(' ');
        const std::string path = space == std::string::npos ? key : key.substr(space + 1);
        {
            std::lock_guard lk(mu_);
            replies_[key] = reply;
        }
        site_.script(path, [this, path](const test::ServerRequest& rq) { return serve(rq.method, path); });
    }

    // What reached the site, in order: method, path below /api/v1/, query and the JSON body.
    nlohmann::ordered_json log() const {
        auto list = nlohmann::ordered_json::array();
        for (const auto& rq : site_.requests()) {
            auto body = nlohmann::ordered_json::parse(rq.body, nullptr, false);
            list.push_back({{"method", rq.method},
                            {"path", rq.path.rfind("/api/v1/", 0) == 0 ? rq.path.substr(8) : rq.path},
                            {"query", rq.query},
                            {"body", body.is_discarded() ? nlohmann::ordered_json(nullptr) : body}});
        }
        return list;
    }

private:
    test::Reply serve(const std::string& method, const std::string& path) {
        nlohmann::ordered_json reply;
        {
            std::lock_guard lk(mu_);
            auto it = replies_.find(method + " " + path);
            if (it == replies_.end()) it = replies_.find(path);
            if (it == replies_.end()) return test::Reply{.status = 404, .body = R"({"message":"нет такой страницы"})"};
            reply = it->second;
        }
        if (auto then = reply.find("then"); then != reply.end() && then->is_object()) script_all(*then);
        // A site that takes the request and stays silent, as an unreachable one does for a while.
        if (reply.value("never_answer", false)) return test::Reply{.never_answer = true};
        return test::Reply{.status = reply.value("status", 200),
                           .headers = {{"Content-Type", "application/json"}},
                           .body = reply.value("body", nlohmann::ordered_json(nullptr)).dump()};
    }

    // Declared first, so they outlive the servers, whose threads run serve() until they stop.
    std::mutex mu_;
    std::map<std::string, nlohmann::ordered_json> replies_;
    test::OidcProvider idp_;
    test::SiteApi site_;
};

// The core's site commands go to the world's site. Set on the event-loop thread, where every call
// arrives, before the first site command is spawned from it.
void point_site_at(shell::Invoke& inv, const SiteWorld& world) {
    static bool pointed = false;
    if (pointed) return;
    if (auto state = inv.state<app::App>(); state.ok()) {
        (*state)->site_config.base = world.base();
        pointed = true;
    }
}

// test_site {path, reply} scripts one reply; test_site_log answers what reached the site.
bool answer_site_test(shell::Invoke& inv, SiteWorld& world) {
    if (inv.name() == "test_site_log") return inv.resolver().resolve(world.log()), true;
    if (inv.name() != "test_site") return false;
    auto path = inv.required<std::string>("path");
    if (!path.ok()) return inv.resolver().answer(std::move(path).error()), true;
    world.script(*path, inv.args().value("reply", nlohmann::ordered_json::object()));
    inv.resolver().resolve(nullptr);
    return true;
}

// Bytes that do not compress, so an archive's size is what the page's progress counts.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// The addon list of the fixture's first game: two boss addons (one needs the other), a bag addon and a
// set, each archive served in pieces with pauses so the page can show its percent.
void publish_addons(test::ContentHost& host) {
    nlohmann::ordered_json addons = nlohmann::ordered_json::array();
    auto add = [&](const std::string& id, const std::string& name, const std::string& category, const std::string& folder,
                   std::vector<std::string> requires_, nlohmann::ordered_json extra) {
        const std::string zip = test::make_zip({{folder + "/" + folder + ".toc", "## Title: " + name + "\n## Version: 1.0\n", 8},
                                                {folder + "/" + folder + ".lua", noise(1'200'000, static_cast<std::uint32_t>(id.size())), 0}});
        const std::string path = "/files/" + id + "-1.0.zip";
        host.server().route(path, [zip](const test::ServerRequest&) {
            return test::Reply{.status = 200, .body = zip, .pieces = std::vector<std::size_t>(11, zip.size() / 12),
                               .piece_gap = std::chrono::milliseconds(250)};
        });
        nlohmann::ordered_json a = {{"id", id},       {"name", name},           {"author", "Orvellin"},
                                    {"category", category},
                                    {"version", "1.0"}, {"url", host.url(path)}, {"sha256", test::sha256_hex(zip)},
                                    {"size", zip.size()}, {"folders", {folder}},  {"requires", requires_}};
        for (auto& [k, v] : extra.items()) a[k] = v;
        addons.push_back(std::move(a));
    };
    add("bosscore", "BossCore", "bosses", "BossCore", {},
        {{"summary", {{"ru", "Таймеры способностей боссов"}, {"en", "Boss ability timers"}}}, {"tested", true},
         {"features", {{{"ru", "Полосы таймеров"}, {"en", "Timer bars"}}, {{"ru", "Звуковые предупреждения"}, {"en", "Sound warnings"}}}},
         {"command", "/bc"}, {"released", "2026-11-02"}, {"page", "https://addons.orvellin.test/bosscore"}});
    add("bossvoice", "BossVoice", "bosses", "BossVoice", {"bosscore"},
        {{"summary", {{"ru", "Голосовые подсказки к таймерам"}, {"en", "Voice cues for the timers"}}}});
    add("bagsort", "BagSort", "bags", "BagSort", {},
        {{"summary", {{"ru", "Одна сумка на всё и сортировка"}, {"en", "One bag for everything, sorted"}}}, {"tested", true}});
    nlohmann::ordered_json sets = {{{"id", "raid"}, {"name", {{"ru", "Для рейдов"}, {"en", "For raids"}}}, {"addons", {"bosscore", "bossvoice"}}}};
    host.publish("/launcher/addons.json",
                 nlohmann::ordered_json{{"duskfall", {{"addons", addons}, {"sets", sets}}}}.dump());
}

// The mirrored game: a client and three data files of noise on both mirrors, each answer paced so an
// install takes some seconds and can be paused on the way. The manifest answers after a moment, so the
// page shows the planning too. Gives the manifest's entries.
nlohmann::ordered_json publish_game_files(test::MirrorHosts& m) {
    constexpr std::size_t pace = 384 * 1024;
    const std::vector<test::MirrorFile> files = {
        {"Emf.exe", "MZ" + noise(400'000, 11)},
        {"Data/common.MPQ", noise(6 << 20, 12)},
        {"Data/terrain.MPQ", noise(4 << 20, 13)},
        {"Data/ruRU/locale-ruRU.MPQ", noise(1'500'000, 14)},
    };
    const std::string manifest = test::MirrorHosts::manifest_of(files);
    const std::string sig = m.host(0).signer().sign_hex(manifest) + "\n";
    for (int i = 0; i < 2; ++i) {
        for (const auto& f : files) m.serve_file(i, f.path, f.data, pace);
        m.route(i, test::MirrorHosts::kManifest, [manifest](const test::ServerRequest&) {
            auto r = test::text_reply(200, manifest);
            r.delay = std::chrono::milliseconds(2500);
            return r;
        });
        m.route(i, std::string(test::MirrorHosts::kManifest) + ".sig",
                [sig](const test::ServerRequest&) { return test::text_reply(200, sig); });
    }
    return nlohmann::ordered_json::parse(manifest);
}

// The catalog with the game's mirrors pointed at the loopback ones; empty when the game is not in it.
std::string with_mirrors(const std::string& catalog, const std::string& game, const test::MirrorHosts& m) {
    auto doc = nlohmann::ordered_json::parse(catalog, nullptr, false);
    if (doc.is_discarded() || !doc.contains("games")) return {};
    for (auto& g : doc["games"]) {
        if (g.value("id", "") != game) continue;
        g["cdn"] = {m.base(0), m.base(1)};
        g["manifest"] = test::MirrorHosts::kManifest;
        return doc.dump();
    }
    return {};
}

// A newer launcher on an HTTPS loopback host; its installer's signature comes from a key the updater
// does not trust.
struct UpdateHost {
    orv::testing::TempDir dir{"orv-ui-update"};
    test::MinisignSigner trusted{dir.path / "trusted"};
    test::MinisignSigner other{dir.path / "other"};
    test::HttpServer server{{.tls = true}};
    UpdateHost() {
        const std::string installer = std::string("MZ") + noise(3'000'000, 7);
        nlohmann::ordered_json m = {{"version", "9.9.9"},
                                    {"notes", "Быстрее загрузка.\nНовые настройки."},
                                    {"pub_date", "2026-12-01T10:00:00Z"},
                                    {"url", server.url("/launcher/orvellin-setup")},
                                    {"signature", other.sign(installer)}};
        server.route("/launcher/latest.json", [body = m.dump()](const test::ServerRequest&) {
            return test::Reply{.status = 200, .body = body};
        });
        server.route("/launcher/orvellin-setup", [installer](const test::ServerRequest&) {
            return test::Reply{.status = 200, .body = installer, .pieces = std::vector<std::size_t>(39, installer.size() / 40),
                               .piece_gap = std::chrono::milliseconds(250)};
        });
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<test::ContentHost> own_host;
    std::unique_ptr<test::MirrorHosts> mirrors;
    nlohmann::ordered_json mirror_files = nlohmann::ordered_json::array();
    test::ContentHost* host = nullptr;
    if (const char* file = std::getenv("ORV_TEST_CATALOG_FILE")) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file);
            return 2;
        }
        std::string catalog = body.str();
        if (const char* game = std::getenv("ORV_TEST_MIRROR")) {
            mirrors = std::make_unique<test::MirrorHosts>();
            catalog = with_mirrors(catalog, game, *mirrors);
            if (catalog.empty()) {
                std::fprintf(stderr, "no game %s in %s\n", game, file);
                return 2;
            }
            mirror_files = publish_game_files(*mirrors);
            host = &mirrors->host(0);
        } else {
            own_host = std::make_unique<test::ContentHost>();
            host = own_host.get();
        }
        host->publish("/launcher/catalog.json", catalog);
        if (std::getenv("ORV_TEST_ADDONS")) publish_addons(*host);
        ::setenv(catalog::kCatalogUrlEnv, host->url("/launcher/catalog.json").c_str(), 1);
    }
    const std::string key = host ? host->public_key_hex() : std::string();

    std::shared_ptr<SiteWorld> world;
    if (std::getenv("ORV_TEST_SIGNED_IN_WORLD")) {
        world = std::make_shared<SiteWorld>();
        if (const char* file = std::getenv("ORV_TEST_SITE_FILE")) {
            std::ifstream in(file, std::ios::binary);
            auto replies = nlohmann::ordered_json::parse(in, nullptr, false);
            if (!in || !replies.is_object()) {
                std::fprintf(stderr, "cannot read %s\n", file);
                return 2;
            }
            world->script_all(replies);
        }
    }

    auto ctx = ui::app_context();
    if (!ctx.ok()) {
        std::fprintf(stderr, "%s\n", error_text(ctx.error()).c_str());
        return shell::kBuildFailedExit;
    }
    // Toasts are kept in memory; test_toasts answers what was shown, in order.
    auto toasts = std::make_shared<testing::FakeNotifier>();
    app::SetupOptions setup;
    setup.notifier = [toasts] { return toasts; };
    // The mirrors' manifest is checked with the catalog's key, as the product's are.
    if (!key.empty()) setup.content_signing_key = key;
    std::unique_ptr<UpdateHost> update;
    if (std::getenv("ORV_TEST_UPDATE")) {
        update = std::make_unique<UpdateHost>();
        ctx->updater = shell::UpdaterConfig{{update->server.url("/launcher/latest.json")}, update->trusted.pubkey_base64(),
                                            "passive"};
        setup.self_update.ca_file = test::test_ca_file();
    }
    auto b = app::make_builder(std::move(*ctx), std::move(setup));
    b.args(std::vector<std::string>(argv, argv + argc));
    // Test-only commands: the core emits an event, from another thread as its jobs do; the shown toasts;
    // the mirrored game's manifest entries; the site world's.
    b.invoke_handler([key, world, toasts, mirror_files](shell::Invoke& inv) {
        if (inv.name() == "test_mirror_files") return inv.resolver().resolve(mirror_files), true;
        if (inv.name() == "test_toasts") {
            auto list = nlohmann::ordered_json::array();
            for (const auto& t : toasts->shown()) list.push_back({{"title", t.title}, {"body", t.body}});
            return inv.resolver().resolve(list), true;
        }
        if (world) {
            point_site_at(inv, *world);
            if (answer_site_test(inv, *world)) return true;
        }
        if (inv.name() == "get_catalog" && !key.empty()) return answer_catalog(inv, key), true;
        // The addon list is signed by the test host too.
        if (!key.empty() && (inv.name() == "addons_list" || inv.name() == "install_addons"))
            if (auto state = inv.state<app::App>(); state.ok()) (*state)->addons_config.signing_key = key;
        if (inv.name() != "test_emit") return app::invoke_handler(inv);
        auto event = inv.required<std::string>("event");
        if (!event.ok()) return inv.resolver().answer(std::move(event).error()), true;
        std::thread([app = inv.app(), event = *event, payload = inv.args().value("payload", nlohmann::ordered_json()),
                     r = inv.resolver()] {
            app.emit(event, payload);
            r.resolve(nullptr);
        }).detach();
        return true;
    });
    shell::gtk::Options opts;
    opts.automation = shell::gtk::automation_flag(argc, argv);
    opts.automation_name = "orvellin-test";
    if (const char* log = std::getenv("ORV_TEST_OPENER_LOG")) opts.test_opener_log = log;
    if (const char* folder = std::getenv("ORV_TEST_FOLDER")) opts.test_folder_answer = std::filesystem::path(folder);
    opts.test_outside_hosts_fail = true;
    return b.run(shell::gtk::make_backend(opts));
}
