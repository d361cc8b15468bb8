#include "desktop/desktop.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "platform/registry.hpp"
#include "shell/detail.hpp"

namespace fs = std::filesystem;

namespace orv::desktop {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A violet disc with a light ring, soft at the edges.
std::string make_png() {
    constexpr int kSide = 128;
    std::string raw;
    raw.reserve(kSide * (kSide * 4 + 1));
    for (int y = 0; y < kSide; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < kSide; ++x) {
            const double dx = x + 0.5 - kSide / 2.0, dy = y + 0.5 - kSide / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            const double disc = std::clamp(60.0 - r, 0.0, 1.0);
            const double ring = std::clamp(1.0 - std::abs(r - 34.0) / 7.0, 0.0, 1.0);
            const double shade = 1.0 - y / 255.0;
            auto mix = [&](double base, double light) {
                return static_cast<char>(static_cast<int>(std::lround((base * shade) * (1 - ring) + light * ring)));
            };
            raw.push_back(mix(123, 240));
            raw.push_back(mix(92, 236));
            raw.push_back(mix(255, 255));
            raw.push_back(static_cast<char>(static_cast<int>(std::lround(disc * 255))));
        }
    }
    uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_len, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_len, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_len);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_u32(ihdr, kSide);
    put_u32(ihdr, kSide);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    return png;
}

}  // namespace

std::function<std::optional<shell::AppHandle>()> weak_handle(const shell::AppHandle& app) {
    std::weak_ptr<shell::detail::AppCore> core = app.core_ptr();
    return [core]() -> std::optional<shell::AppHandle> {
        if (auto c = core.lock()) return shell::AppHandle(std::move(c));
        return std::nullopt;
    };
}

const std::string& notification_png() {
    static const std::string png = make_png();
    return png;
}

void register_notification_identity(const fs::path& data_dir, const EnvLookup& env) {
    auto fail = [](const std::string& text) {
        log::warn(kNotifyTarget, "notifications may go without a name", {log::field("error", text)});
    };
    const fs::path picture = data_dir / "notification.png";
    if (auto w = write_file_atomic(picture, notification_png()); !w.ok()) return fail(error_text(w.error()));
    auto file = platform::UserRegistry::default_file(env);
    if (!file) return fail("нет папки настроек пользователя");
    platform::UserRegistry reg(*file);
    std::error_code ec;
    fs::path full = fs::absolute(picture, ec);
    if (ec) full = picture;
    auto r = reg.set(kIdentityKey, {{"DisplayName", std::string("Orvellin")}, {"IconUri", full.string()}});
    if (!r.ok()) fail(error_text(r.error()));
}

std::vector<shell::MenuItem> build_tray_menu(const std::string& open_label, const std::string& quit_label) {
    return {{"open", open_label}, {"quit", quit_label}};
}

void show_main_window(const shell::AppHandle& app) {
    auto w = app.get_window(std::string(kMainWindow));
    if (!w) return;
    (void)w->unminimize();
    (void)w->show();
    // The webview's visibility would be synced here; a hidden or iconified GTK window's view stops
    // drawing by itself, so there is nothing to do.
    (void)w->set_focus();
}

void on_tray_menu_event(const shell::AppHandle& app, const std::string& item) {
    if (item == "open") show_main_window(app);
    else if (item == "quit") app.exit(0);
}

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayEvent& event) {
    if (event.kind == shell::TrayEvent::Kind::Click && event.button == shell::TrayEvent::Button::Left && event.up)
        show_main_window(app);
}

void on_second_instance(shell::AppHandle& app, std::vector<std::string>, std::string) { show_main_window(app); }

void create_tray_icon(const shell::AppHandle& app) {
    shell::TrayConfig cfg;
    cfg.id = std::string(kTrayId);
    cfg.tooltip = "Orvellin";
    cfg.icon = app.context().default_icon;
    cfg.menu = build_tray_menu("Open Orvellin", "Quit");
    cfg.menu_on_left_click = false;
    cfg.on_menu = [h = weak_handle(app)](const std::string& item) {
        if (auto a = h()) on_tray_menu_event(*a, item);
    };
    cfg.on_icon = [h = weak_handle(app)](const shell::TrayEvent& ev) {
        if (auto a = h()) on_tray_icon_event(*a, ev);
    };
    if (auto r = app.create_tray(std::move(cfg)); !r.ok())
        log::warn(log::kRoot, "no icon in the tray", {log::field("error", r.error())});
}

void round_window_corners(const shell::Window& window) {
    auto maximized = window.is_maximized();
    if (maximized.ok() && *maximized) {
        (void)window.set_rounded_region(std::nullopt);
        return;
    }
    auto size = window.inner_size();
    if (!size.ok() || size->width < 1 || size->height < 1) return;
    (void)window.set_rounded_region(shell::PhysicalSize{size->width + 1, size->height + 1}, 36, 36);
}

void on_main_window_event(const shell::AppHandle& app, const shell::Window& window, shell::WindowEvent& event,
                          const SharedSettings* settings) {
    using Kind = shell::WindowEvent::Kind;
    if (event.kind == Kind::Resized) {
        round_window_corners(window);
        // The webview's visibility follows the window by itself (see show_main_window).
    } else if (event.kind == Kind::CloseRequested) {
        // Each step that finds nothing lets the close go on.
        if (!settings || !settings_snapshot(*settings).close_to_tray) return;
        if (!app.tray_exists(std::string(kTrayId))) return;
        auto main = app.get_window(std::string(kMainWindow));
        if (!main) return;
        if (!main->hide().ok()) return;
        app.emit_to(std::string(kMainWindow), "tray://hidden", nullptr);
        event.prevent_close();
    }
}

void prepare_main_window(const shell::AppHandle& app, const shell::Window& window,
                         std::weak_ptr<const SharedSettings> settings) {
    if (auto mon = window.current_monitor(); mon.ok() && mon->has_value()) {
        const auto& m = **mon;
        const double scale = m.scale > 0 ? m.scale : 1.0;
        const bool big = m.width / scale >= 1280 && m.height / scale >= 800;
        (void)(big ? window.set_size(1280, 800) : window.set_size(1100, 700));
        (void)window.center();
    }
    round_window_corners(window);
    if (const auto& icon = app.context().default_icon) {
        if (!window.set_icon(*icon).ok()) log::warn(log::kRoot, "no icon for the taskbar");
    } else {
        log::warn(log::kRoot, "no icon for the taskbar");
    }
    window.on_event([h = weak_handle(app), label = window.label(), settings](shell::WindowEvent& ev) {
        auto a = h();
        if (!a) return;
        auto s = settings.lock();
        if (auto w = a->get_window(label)) on_main_window_event(*a, *w, ev, s.get());
    });
}

}  // namespace orv::desktop
