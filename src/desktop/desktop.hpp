#pragma once
// The program's presence on the desktop at start: notification identity, tray icon, main window.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "shell/app.hpp"

namespace orv::desktop {

inline constexpr std::string_view kTrayId = "orvellin";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kNotifyTarget = "orvellin_launcher_lib::notify";
// Registry key of the toasts' application identity (per user).
inline constexpr std::string_view kIdentityKey = "Software\\Classes\\AppUserModelId\\com.orvellin.launcher";

// A handle for handlers the framework or a service keeps: it must not keep the application alive.
std::function<std::optional<shell::AppHandle>()> weak_handle(const shell::AppHandle& app);

// The built-in 128 x 128 RGBA picture of notification.png.
const std::string& notification_png();

// Writes notification.png into `data_dir` and names it in the registry with the display name; a
// failure is logged as a warning and goes no further.
void register_notification_identity(const std::filesystem::path& data_dir, const EnvLookup& env);

std::vector<shell::MenuItem> build_tray_menu(const std::string& open_label, const std::string& quit_label);
void create_tray_icon(const shell::AppHandle& app);
// `settings` is App's, held weakly: the framework keeps the window's handler, which must not keep
// App alive.
void prepare_main_window(const shell::AppHandle& app, const shell::Window& window,
                         std::weak_ptr<const SharedSettings> settings);

void show_main_window(const shell::AppHandle& app);
void round_window_corners(const shell::Window& window);
// `settings` is null when App is gone: a close then goes ahead.
void on_main_window_event(const shell::AppHandle& app, const shell::Window& window, shell::WindowEvent& event,
                          const SharedSettings* settings);
void on_tray_menu_event(const shell::AppHandle& app, const std::string& item);
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayEvent& event);
void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace orv::desktop
