/*
 * Runs addon commands through a real launcher whose files all lie under a temporary folder and
 * whose downloads come from a local host. SetUp gives the launcher the catalog address before it
 * starts, and then puts the signing key, short timeouts, the game and its install path into the
 * running app. A test builds records with simple() or addon(), which also place the archives on
 * the host, and publishes them as a list. It then sends commands and checks the replies, the
 * registry file and the folders on disk.
 */
#pragma once
// A headless launcher with one installed game (duskfall, client at Emf.exe) and a loopback content host
// that signs addons.json beside the catalog and serves the addon archives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_fixture.hpp"
#include "support/content_host.hpp"
#include "support/sha256.hpp"
#include "support/zip_writer.hpp"

namespace orv::addons::testing {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using orv::app::testing::Launcher;
using orv::test::ZipItem;
using orv::testing::slurp;
using orv::testing::spit;

// SetUp gives the launcher just the catalog address, so this path has to stay in the same
// directory as /launcher/catalog.json.
inline constexpr const char* kListPath = "/launcher/addons.json";
inline constexpr const char* kGame = "duskfall";

using orv::test::sha256_hex;

// "Folder/file" → content, zipped in this order (folders get no entries of their own).
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<ZipItem> items;
    for (const auto& [name, data] : files) items.push_back({name, data, 8});
    return orv::test::make_zip(items);
}

class AddonsTest : public ::testing::Test {
  protected:
    orv::test::ContentHost host;
    Launcher l;
    // These paths are computed from l while the fixture is constructed, so l must stay declared
    // above them.
    fs::path install = l.tmp.path / "games" / "duskfall";
    fs::path addons_dir = install / "Interface" / "AddOns";
    fs::path registry = l.data_dir / "addons" / "duskfall.json";
    fs::path temp = l.tmp.path / "tmp";

    void SetUp() override {
        // Has to be set before start(), when the launcher takes up its environment.
        l.vars["ORVELLIN_CATALOG_URL"] = host.url("/launcher/catalog.json");
        ASSERT_TRUE(l.start()) << error_text(l.started.error());
        auto app = l.app();
        // The list is signed with the host's key, so without this no published list would verify.
        app->addons_config.signing_key = host.public_key_hex();
        app->addons_config.tuning.list_timeout = std::chrono::seconds(5);
        // Short, so that the tests with a stalled or silent server end quickly. A test that needs
        // a longer pause raises it.
        app->addons_config.tuning.stall = std::chrono::milliseconds(400);
        auto cat = std::make_shared<catalog::Catalog>();
        catalog::Game g;
        g.id = kGame;
        g.name = "Duskfall";
        g.executable.x64 = "Emf.exe";
        g.executable.x86 = "";
        cat->games = {g};
        // Replaces whatever catalog the launcher has, so that the game is known without a catalog
        // being published.
        app->catalog.replace(cat);
        fs::create_directories(install);
        // The launcher takes the game as installed when this file exists; deleting it brings the
        // answer to install the game first.
        spit(install / "Emf.exe", "MZ");
        set_install_path(install);
    }

    void set_install_path(const fs::path& p) {
        auto app = l.app();
        // The launcher may read the settings from its own threads, so the change is made under
        // their lock.
        std::unique_lock lock(app->settings.mu);
        app->settings.value.install_paths[kGame] = p;
    }

    // An addon record for the list; its archive is served at /files/<id>-<version>.zip.
    json addon(const std::string& id, std::vector<std::string> folders, const std::string& zip,
               const std::string& version = "1.0", std::vector<std::string> requires_ = {}) {
        const std::string path = "/files/" + id + "-" + version + ".zip";
        // The path depends on id and version alone. A second call with the same pair serves the
        // new archive in place of the old.
        host.server().route_bytes(path, zip);
        // Digest and size are taken from the real archive, so the record is truthful until a test
        // changes it or the route.
        return json{{"id", id},
                    {"name", "Addon " + id},
                    {"version", version},
                    {"url", host.url(path)},
                    {"sha256", sha256_hex(zip)},
                    {"size", zip.size()},
                    {"folders", folders},
                    {"requires", requires_}};
    }
    // An addon whose archive holds one file per folder.
    json simple(const std::string& id, std::vector<std::string> folders, const std::string& version = "1.0",
                std::vector<std::string> requires_ = {}) {
        std::vector<std::pair<std::string, std::string>> files;
        // Folder "Bag" at version 1.0 gives Bag/Bag.toc with the text "## Title: Bag 1.0". The
        // version in the text makes the archives of two versions differ in content and digest.
        for (const auto& f : folders)
            files.emplace_back(f + "/" + f + ".toc", "## Title: " + f + " " + version);
        return addon(id, folders, zip_of(files), version, std::move(requires_));
    }

    void publish(json addons, json sets = json::array()) {
        // The list is serialized and signed at this point; a record edited later needs another
        // publish.
        host.publish(kListPath,
                     json{{kGame, {{"addons", std::move(addons)}, {"sets", std::move(sets)}}}}.dump());
    }

    shell::headless::Reply call(const std::string& cmd, json args) { return l.call(cmd, std::move(args)); }
    shell::headless::Reply list() { return call("addons_list", {{"gameId", kGame}}); }
    shell::headless::Reply install_ids(std::vector<std::string> ids) {
        return call("install_addons", {{"gameId", kGame}, {"ids", ids}});
    }
    shell::headless::Reply remove(const std::string& id) {
        return call("remove_addon", {{"gameId", kGame}, {"id", id}});
    }

    // Addon id → state, from a reply.
    static std::map<std::string, std::string> states(const json& overview) {
        // A map orders the addons by id, so tests can compare it whole without regard to the order
        // in the reply.
        std::map<std::string, std::string> out;
        for (const auto& a : overview["addons"])
            out[a["id"].get<std::string>()] = a["state"].get<std::string>();
        return out;
    }
    json registry_json() const { return json::parse(slurp(registry)); }

    // Files left in the temporary folder and staging folders left in AddOns.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code a missing temporary folder counts as empty instead of throwing.
        for (const auto& e : fs::directory_iterator(temp, ec)) out.push_back(e.path().string());
        // Everything in the temporary folder counts as left over, but in AddOns just the names
        // that begin with ".orvellin-", since addon folders and the player's own belong there.
        if (fs::is_directory(addons_dir))
            for (const auto& e : fs::directory_iterator(addons_dir))
                if (e.path().filename().string().rfind(".orvellin-", 0) == 0)
                    out.push_back(e.path().string());
        return out;
    }
};

}  // namespace orv::addons::testing
