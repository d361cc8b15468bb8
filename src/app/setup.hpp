#pragma once
// The process entry and the one-time setup hook.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "catalog/signature.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/result.hpp"
#include "desktop/selfupdate.hpp"
#include "desktop/presence.hpp"
#include "desktop/toast.hpp"
#include "net/http_client.hpp"
#include "platform/platform.hpp"
#include "shell/app.hpp"
#include "tact/cdn.hpp"

namespace orv::app {

// What start-up takes from the world. The defaults are the product's; tests bring their own.
struct SetupOptions {
    EnvLookup env = process_env();
    // The roaming application-data folder; none when the system gives none.
    std::function<std::optional<std::filesystem::path>(const EnvLookup&)> roaming_dir =
        [](const EnvLookup& e) { return platform::roaming_data_dir(e); };
    std::function<Result<net::HttpClient>(std::uint64_t max_connections)> build_http =
        [](std::uint64_t n) { return net::build_http_client(n); };
    // The content-signing public key and the patch service's base: the build settings unless a test
    // program brings its own host and key.
    std::string content_signing_key = std::string(catalog::content_signing_key());
    std::string patch_service_base = tact::CdnTuning{}.patch_base;
    unsigned runtime_workers = 0;
    std::optional<log::LogOptions> log_options;
    desktop::SelfUpdateOptions self_update;
    // The notification service (the GTK shell's session-bus client in the product); none: toasts fail.
    std::function<std::shared_ptr<desktop::Notifier>()> notifier;
    desktop::PresenceTuning presence_tuning{};
};

// The framework's setup hook: data directory, logging, settings, notification identity, start-up
// line, HTTP client, App, background work, tray and main window. Only a failed HTTP client fails it, and
// a temporary folder in which no private data directory can be made.
Result<void> setup_app(shell::AppHandle& app, const SetupOptions& options = {});

// The framework builder with the program's extensions, dispatcher and setup hook.
shell::Builder make_builder(shell::AppContext context, SetupOptions options = {});

// Runs `fn` on a thread with an 8 MiB stack and waits for it; false when the thread cannot start.
bool run_on_big_stack(const std::function<void()>& fn);

// The process entry: returns the exit code of the event loop.
int run(int argc, char** argv);

}  // namespace orv::app
