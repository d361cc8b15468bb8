#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "account/services.hpp"
#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "desktop/desktop.hpp"
#include "desktop/presence.hpp"
#include "desktop/services.hpp"
#include "catalog/signature.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/secret.hpp"
#include "platform/thread.hpp"
#include "ui/app_context.hpp"

namespace fs = std::filesystem;

namespace orv::app {

namespace {

constexpr std::string_view kArch = desktop::kBuildArch;

struct DataDir {
    fs::path path;
    std::optional<Error> refused;  // why neither usual name in the temporary folder would do
};

// A folder that failed the private-folder check is never used, not even as a last resort: settings
// and sessions would land where another user can read or replace them.
Result<DataDir> resolve_data_dir(const SetupOptions& options) {
    const fs::path tmp = platform::temp_dir(options.env);
    auto usual = platform::data_directory_in(options.roaming_dir(options.env), tmp);
    if (usual.ok()) return DataDir{*usual, std::nullopt};
    ORV_TRY(fs::path fresh, platform::fresh_private_dir(tmp, platform::kTempDirName));
    return DataDir{std::move(fresh), std::move(usual).error()};
}

}  // namespace

Result<void> setup_app(shell::AppHandle& handle, const SetupOptions& options) {
    const EnvLookup& env = options.env;
    // 1. Data directory.
    ORV_TRY(DataDir resolved, resolve_data_dir(options));
    const fs::path data_dir = resolved.path;
    // 2. Logging.
    log::LogOptions log_options = options.log_options.value_or(log::LogOptions{});
    if (!options.log_options) log_options.env = env;
    std::optional<log::LogHandle> log_handle = log::init_logging(data_dir / "logs", std::move(log_options));
    if (resolved.refused)
        log::warn(log::kLogging, "data directory in a fresh private folder",
                  {log::field("dir", data_dir.string()), log::field("error", *resolved.refused)});
    // 3. Settings: any failure gives the defaults, silently; the file is left as it is.
    const fs::path settings_path = data_dir / "settings.json";
    Settings settings = load_settings_or_default(settings_path);
    // 4. Notification identity.
    desktop::register_notification_identity(data_dir, env);
    // 5. Start-up line.
    auto region = platform::user_geo_region(env);
    log::info(log::kLogging, "launcher started",
              {log::field("version", handle.context().version), log::field("os", "linux"),
               log::field("arch", kArch), log::field("cores", platform::processor_count()),
               log::field("region", region ? *region : std::string("unknown")),
               log::field("content_signing", !text::trim_space(options.content_signing_key).empty())});
    // 6. The shared HTTP client, with max_connections as read (0 and > 64 included).
    auto http = options.build_http(settings.max_connections);
    if (!http.ok()) {
        log_handle.reset();  // writes what is queued and stops the writer
        return std::move(http).error();
    }
    // 7-10. App.
    auto app = std::make_shared<App>(std::move(*http));
    app->env = env;
    app->data_dir = data_dir;
    app->log = std::move(log_handle);
    app->settings_path = settings_path;
    app->settings.value = std::move(settings);
    app->login.path = data_dir / "account.json";
    app->login.protector = platform::SecretProtector::for_user(env);
    app->login.saved = account::read_login_file(app->login.path);
    app->session = std::make_shared<account::SessionStore>(data_dir / "orvellin-id.json",
                                                           platform::SecretProtector::for_user(env));
    app->install_states.dir = data_dir / "state";
    app->toasts.icon = data_dir / "notification.png";
    if (options.notifier) app->toasts.notifier = options.notifier();
    std::error_code ec;
    fs::create_directories(app->install_states.dir, ec);
    app->runtime = std::make_shared<Runtime>(options.runtime_workers);
    app->self_update = options.self_update;
    app->content_signing_key = options.content_signing_key;
    app->patch_service_base = options.patch_service_base;
    app->addons_config.signing_key = options.content_signing_key;
    if (app->log) handle.set_scope_dir("LOG", app->log->dir);
    handle.manage(app);
    auto managed = handle.try_state<App>();  // a second registration keeps the first
    // 11-12. Background work.
    account::spawn_ticket_refresh(*managed->runtime, managed->login, managed->http);
    {
        desktop::PresenceServices presence;
        std::weak_ptr<const SharedSettings> settings(std::shared_ptr<const SharedSettings>(managed, &managed->settings));
        std::weak_ptr<const catalog::CatalogSlot> slot(std::shared_ptr<const catalog::CatalogSlot>(managed, &managed->catalog));
        presence.catalog = slot;
        presence.running_game = [settings, slot]() -> std::optional<std::string> {
            auto s = settings.lock();
            auto c = slot.lock();
            if (!s || !c) return std::nullopt;
            return account::running_game(*c, *s);
        };
        presence.env = env;
        desktop::start_presence(std::move(presence), options.presence_tuning);
    }
    // 13. Tray.
    desktop::create_tray_icon(handle);
    // 14. Main window.
    if (auto main = handle.get_window(std::string(desktop::kMainWindow))) {
        desktop::prepare_main_window(handle, *main,
                                     std::shared_ptr<const SharedSettings>(managed, &managed->settings));
        (void)main->show();
    }
    return ok();
}

shell::Builder make_builder(shell::AppContext context, SetupOptions options) {
    shell::Builder b(std::move(context));
    b.single_instance(shell::SingleInstanceOptions{{}, desktop::on_second_instance}).dialogs().opener().process();
    b.invoke_handler(invoke_handler);
    b.setup([options = std::move(options)](shell::AppHandle& app) { return setup_app(app, options); });
    return b;
}

bool run_on_big_stack(const std::function<void()>& fn) { return platform::run_on_stack(8u << 20, fn); }

}  // namespace orv::app
