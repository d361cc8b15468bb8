/*
 * Answers the settings, log folder, region, install root and catalog commands by turning results
 * into JSON for the page. The bodies keep no state: the dispatcher hands them the shared settings,
 * catalog slot and environment. Only the catalog command is a coroutine; the others finish within
 * the call.
 */
#include "app/commands.hpp"

#include <optional>
#include <string>

#include "catalog/catalog.hpp"
#include "core/checks.hpp"
#include "platform/platform.hpp"
#include "shell/app.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::app {

namespace {
json opt_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }
}  // namespace

Result<json> cmd_get_settings(const SharedSettings& settings, const shell::Invoke&) {
    return json(get_settings(settings));
}

Result<json> cmd_set_settings(SharedSettings& settings, const fs::path& settings_path, const shell::Invoke& inv) {
    // The same reader rules as the file: the object form or the array form.
    ORV_TRY(auto arg, inv.required<JsonRecord>("settings"));
    auto incoming = read_settings_value(arg.value);
    // A record that breaks the reader rules is a bad argument: nothing in force changes.
    if (!incoming.ok()) return Error::msg(shell::texts::wrong_arg("settings", inv.name(), "Settings"));
    // The reply is what set_settings returns, not the argument as it was sent.
    ORV_TRY(auto stored, set_settings(settings, settings_path, std::move(*incoming)));
    return json(stored);
}

Result<json> cmd_log_directory(const std::optional<log::LogHandle>& log, const shell::Invoke&) {
    auto r = log::log_directory(log);
    // The writer's own text goes to the page as it is.
    if (!r.ok()) return Error::msg(error_text(r.error()));
    return std::move(*r);
}

Result<json> cmd_region_status(const catalog::CatalogSlot& catalog, const EnvLookup& env, const shell::Invoke&) {
    // The region is copied inside the callback, so no pointer into the catalog is kept after read
    // returns.
    auto from_catalog = catalog.read([](const catalog::Catalog* c) -> std::optional<std::string> {
        if (!c) return std::nullopt;
        return c->region;
    });
    auto from_system = platform::user_geo_region(env);
    // The catalog's region wins if region_code accepts it, else the system's is used. A rejected
    // catalog value still appears in fromCatalog.
    std::optional<std::string> region = from_catalog ? region_code(*from_catalog) : std::nullopt;
    if (!region) region = from_system;
    return json{{"region", opt_text(region)}, {"fromCatalog", opt_text(from_catalog)},
                {"fromSystem", opt_text(from_system)}};
}

Result<json> cmd_default_install_root(const EnvLookup& env, const shell::Invoke& inv) {
    ORV_TRY(auto id, inv.required<std::string>("gameId"));
    fs::path base;
    // With /home/u/Documents as the documents folder and an id "x" that sanitising leaves alone,
    // the reply is /home/u/Documents/Orvellin/x.
    if (auto d = platform::documents_dir(env)) base = *d;
    else if (auto h = platform::home_dir(env)) base = *h;
    else base = platform::filesystem_root();
    return json((base / "Orvellin" / sanitize_game_id(id)).string());
}

asio::awaitable<Result<json>> cmd_get_catalog(net::HttpClient& http, catalog::CatalogSlot& catalog, EnvLookup env,
                                              std::string signing_key, shell::Invoke) {
    catalog::CatalogContext ctx;
    ctx.env = std::move(env);
    ctx.signing_key = std::move(signing_key);
    auto c = co_await catalog::load_catalog(http, catalog, ctx);
    // The catalog reply is text and is parsed back, because commands answer with a JSON value.
    co_return json::parse(catalog::catalog_reply(c));
}

}  // namespace orv::app
