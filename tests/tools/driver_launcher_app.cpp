// The launcher itself for the driver: the program's own builder, folders and settings from the environment.
// The updater settings come from the driver alone: without ORV_DRIVER_UPDATER_ENDPOINTS (a JSON list
// of texts) the list is empty, so no run of the driver asks a real host. ORV_DRIVER_SIGNING_KEY and
// ORV_DRIVER_PATCH_BASE put a test host's content-signing key and patch service in place of the built-in ones.
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "headless_driver.hpp"
#include "ui/app_context.hpp"

namespace orv::tools {

namespace {
std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}
}  // namespace

shell::Builder driver_builder() {
    auto ctx = ui::app_context();
    if (!ctx.ok()) {
        std::fprintf(stderr, "%s\n", error_text(ctx.error()).c_str());
        std::exit(shell::kBuildFailedExit);
    }
    shell::UpdaterConfig updater = ctx->updater.value_or(shell::UpdaterConfig{});
    updater.endpoints.clear();
    auto list = nlohmann::json::parse(env_or("ORV_DRIVER_UPDATER_ENDPOINTS", "[]"), nullptr, false);
    if (list.is_array())
        for (const auto& e : list)
            if (e.is_string()) updater.endpoints.push_back(e.get<std::string>());
    updater.pubkey = env_or("ORV_DRIVER_UPDATER_PUBKEY", updater.pubkey);
    ctx->updater = std::move(updater);
    app::SetupOptions options;
    options.self_update.ca_file = env_or("ORV_DRIVER_UPDATER_CA", "");
    options.content_signing_key = env_or("ORV_DRIVER_SIGNING_KEY", options.content_signing_key);
    options.patch_service_base = env_or("ORV_DRIVER_PATCH_BASE", options.patch_service_base);
    return app::make_builder(std::move(*ctx), std::move(options));
}

}  // namespace orv::tools
