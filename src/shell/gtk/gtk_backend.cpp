/*
 * Drives the app's windows, dialogs and trays through GTK and WebKit. init() must come first: it
 * records the main thread and sets up the web context from which the views are made. A window is
 * then made in two steps, as a shared object and by build(), which creates the widgets and
 * connects the signal handlers. From there the main loop is in charge, and the handlers pass page
 * messages, resizes, focus changes, close requests and destruction on to AppCore. Windows are held
 * by label until their widget is destroyed, and the app's own pages are served from its assets.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/gtk/glib_log.hpp"
#include "shell/gtk/tray.hpp"

namespace orv::shell::gtk {

namespace {

constexpr std::string_view kTarget = "orvellin_launcher_lib::shell";
constexpr const char* kScheme = "app";
// Must stay in step with kScheme and with the allow pattern of the bridge script in build(), which
// spells the origin out again.
constexpr const char* kOrigin = "app://localhost";

// Takes ownership of `e` and frees it, so a caller must not use the error afterwards. A null error
// still gives a message, with a generic reason.
Error gerror(GError* e, std::string_view what) {
    std::string text = fmt::format("{}: {}", what, e ? e->message : "неизвестная ошибка");
    if (e) g_error_free(e);
    return Error::msg(text);
}

bool is_outside(const WindowConfig& cfg) { return cfg.url.find("://") != std::string::npos; }

std::string scheme_of(std::string_view url) {
    auto c = url.find(':');
    if (c == std::string_view::npos) return {};
    return text::ascii_lower(url.substr(0, c));
}

// Returns a new reference that the caller must release, or null when the byte count does not fit
// the size: 32 by 32 pixels at 4 bytes each need exactly 4096.
GdkPixbuf* pixbuf_from(const Icon& icon) {
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4))
        return nullptr;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    return pb;
}

class GtkBackend;

// One reply handle of the page's postMessage; released on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
    // Takes its own references, since the signal's arguments belong to its emitter and the answer
    // may come after the handler has returned.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
};

// Signal handlers get a raw `this`, so the object must outlive its widgets: the backend's map
// holds it until on_destroy drops it there. build() is separate from the constructor because
// shared_from_this needs an owning shared_ptr first. After on_destroy `win_` and `view_` are null,
// and whoever still holds the object gets gone() or empty values.
class ShellWindow final : public detail::WindowImpl, public std::enable_shared_from_this<ShellWindow> {
public:
    // `related`: the opener's view, for a pop-up that WebKit loads itself.
    ShellWindow(GtkBackend& b, WindowConfig cfg, WebKitWebView* related = nullptr)
        : b_(b), cfg_(std::move(cfg)), related_(related) {}
    ~ShellWindow() override = default;

    Result<void> build();

    Result<void> show() override {
        if (!win_) return gone();
        gtk_widget_show(win_);
        return ok();
    }
    Result<void> hide() override {
        if (!win_) return gone();
        gtk_widget_hide(win_);
        return ok();
    }
    // GTK emits "destroy" during this call, so on_destroy has cleared `win_` and told AppCore by
    // the time it returns; a second call gets gone().
    Result<void> destroy() override {
        if (!win_) return gone();
        gtk_widget_destroy(win_);
        return ok();
    }
    Result<void> minimize() override {
        if (!win_) return gone();
        gtk_window_iconify(GTK_WINDOW(win_));
        return ok();
    }
    Result<void> unminimize() override {
        if (!win_) return gone();
        gtk_window_deiconify(GTK_WINDOW(win_));
        return ok();
    }
    Result<void> maximize() override {
        if (!win_) return gone();
        gtk_window_maximize(GTK_WINDOW(win_));
        return ok();
    }
    Result<void> unmaximize() override {
        if (!win_) return gone();
        gtk_window_unmaximize(GTK_WINDOW(win_));
        return ok();
    }
    Result<void> focus() override {
        if (!win_) return gone();
        // Presenting also shows a hidden window and restores a minimized one.
        gtk_window_present_with_time(GTK_WINDOW(win_), GDK_CURRENT_TIME);
        return ok();
    }
    bool is_maximized() override { return win_ && gtk_window_is_maximized(GTK_WINDOW(win_)); }
    // Answers with the last state on_state saw, as GTK offers no direct query for it.
    bool is_minimized() override { return win_ && iconified_; }
    bool is_visible() override { return win_ && gtk_widget_get_visible(win_); }
    // GTK measures in logical pixels, while the result is physical: a window of 800 by 600 at
    // scale 2 gives 1600 by 1200. set_size takes logical pixels, so this result cannot be fed back
    // to it unchanged.
    PhysicalSize inner_size() override {
        if (!win_) return {};
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(win_), &w, &h);
        int s = gtk_widget_get_scale_factor(win_);
        return {w * s, h * s};
    }
    Result<void> set_size(int w, int h) override {
        if (!win_) return gone();
        // The stored size and the hints must change before the resize. A fixed window of 800 by
        // 600 has both its minimum and maximum there, so a resize to 400 by 300 would be held at
        // the old size.
        cfg_.width = w;
        cfg_.height = h;
        apply_geometry();
        gtk_window_resize(GTK_WINDOW(win_), w, h);
        return ok();
    }
    Result<void> center() override {
        if (!win_) return gone();
        GdkMonitor* m = gdk_monitor();
        if (!m) return Error::msg("монитор окна неизвестен");
        GdkRectangle g;
        gdk_monitor_get_workarea(m, &g);
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(win_), &w, &h);
        // Centred on the work area, which leaves out panels: with an area 1920 wide starting at x
        // 0 and a window 800 wide, x is (1920 - 800) / 2 = 560. A window larger than the area
        // gives a negative half, raised to 0 so that its top-left corner stays inside.
        gtk_window_move(GTK_WINDOW(win_), g.x + std::max(0, (g.width - w) / 2), g.y + std::max(0, (g.height - h) / 2));
        return ok();
    }
    std::optional<Monitor> monitor() override {
        GdkMonitor* m = gdk_monitor();
        if (!m) return std::nullopt;
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        // Logical size times the scale gives physical pixels: 1920 by 1080 at scale 2 is reported
        // as 3840 by 2160.
        int s = gdk_monitor_get_scale_factor(m);
        return Monitor{g.width * s, g.height * s, static_cast<double>(s)};
    }
    Result<void> set_icon(const Icon& icon) override {
        if (!win_) return gone();
        GdkPixbuf* pb = pixbuf_from(icon);
        if (!pb) return Error::msg("значок не удалось преобразовать");
        gtk_window_set_icon(GTK_WINDOW(win_), pb);
        g_object_unref(pb);
        return ok();
    }
    Result<void> set_region(std::optional<PhysicalSize> size, int ew, int eh) override;
    Result<void> start_dragging() override {
        if (!win_) return gone();
        // A window manager drag needs the button, root position and time of a real press, which
        // on_press saved; before the first press in the view the call is refused.
        if (!press_valid_) return Error::msg("нет нажатия кнопки для перетаскивания");
        gtk_window_begin_move_drag(GTK_WINDOW(win_), static_cast<gint>(press_button_), static_cast<gint>(press_x_),
                                   static_cast<gint>(press_y_), press_time_);
        return ok();
    }
    Result<void> request_attention(bool) override {
        if (!win_) return gone();
        // The hint is a plain flag, so both attention levels end in the same call.
        gtk_window_set_urgency_hint(GTK_WINDOW(win_), TRUE);
        return ok();
    }
    std::string title() override {
        const char* t = win_ ? gtk_window_get_title(GTK_WINDOW(win_)) : nullptr;
        return t ? t : "";
    }
    Result<void> set_title(const std::string& t) override {
        if (!win_) return gone();
        gtk_window_set_title(GTK_WINDOW(win_), t.c_str());
        return ok();
    }
    std::string url() override {
        const char* u = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return u ? u : "";
    }
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;

    WebKitWebView* view() const { return view_; }
    bool app_page() const { return app_page_; }
    const std::string& label() const { return cfg_.label; }
    GtkWidget* widget() const { return win_; }

private:
    Error gone() const { return Error::msg(fmt::format("окно {} закрыто", cfg_.label)); }
    // Prefers the monitor under the window, which needs a realized GdkWindow, then the primary
    // one, then the first. Some displays name no primary monitor, so the last step matters; null
    // is still possible and the callers check for it.
    GdkMonitor* gdk_monitor() {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return nullptr;
        GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
        GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : nullptr;
        return m ? m : gdk_display_get_primary_monitor(d) ? gdk_display_get_primary_monitor(d)
                                                           : gdk_display_get_monitor(d, 0);
    }
    // Sets the limits anew from `cfg_`. A fixed window gets its size as both minimum and maximum;
    // a resizable one gets only minimums, where a missing one counts as 0. With neither, the hint
    // mask is 0 and earlier limits are lifted.
    void apply_geometry() {
        GdkGeometry g{};
        int hints = 0;
        if (!cfg_.resizable) {
            g.min_width = g.max_width = cfg_.width;
            g.min_height = g.max_height = cfg_.height;
            hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
        } else if (cfg_.min_width || cfg_.min_height) {
            g.min_width = cfg_.min_width.value_or(0);
            g.min_height = cfg_.min_height.value_or(0);
            hints = GDK_HINT_MIN_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, &g, static_cast<GdkWindowHints>(hints));
    }

    static void on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self);
    static void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* ev, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton* ev, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);
    static GtkWidget* on_create(WebKitWebView* v, WebKitNavigationAction* a, gpointer self);

    GtkBackend& b_;
    WindowConfig cfg_;
    // Not owned, and read only in build(), so the opener's view need not outlive that call.
    WebKitWebView* related_ = nullptr;
    bool app_page_ = false;
    GtkWidget* win_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Counts committed page loads; on_message keeps the value with each pending reply to recognise
    // a page that has been replaced.
    std::uint64_t generation_ = 0;
    bool iconified_ = false;
    // Minus one matches no real size, so the first configure event is reported.
    int last_w_ = -1, last_h_ = -1;
    bool press_valid_ = false;
    guint press_button_ = 0;
    double press_x_ = 0, press_y_ = 0;
    guint32 press_time_ = 0;
};

// The first language the user's locale names, as a BCP 47 tag; empty for the C locale.
std::string system_language_tag() {
    for (const char* const* n = g_get_language_names(); n && *n; ++n) {
        std::string name = *n;
        // Cut at the first dot or at-sign, and later given hyphens for underscores: "sr_RS@latin"
        // becomes "sr-RS". C and POSIX name no language and are passed over.
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") continue;
        std::replace(name.begin(), name.end(), '_', '-');
        return name;
    }
    return {};
}

class GtkBackend final : public detail::Backend {
public:
    explicit GtkBackend(Options o) : opts_(std::move(o)) {}
    ~GtkBackend() override = default;

    std::string app_origin() const override { return kOrigin; }

    Result<void> init(detail::AppCore& core) override {
        core_ = &core;
        // is_main_thread compares with this id, so init() must run on the thread that later runs
        // the loop.
        main_ = std::this_thread::get_id();
        if (!gtk_init_check(nullptr, nullptr)) return Error::msg("не удалось открыть дисплей");
        // A directory given in the options wins; otherwise data goes under the user's data
        // directory and the app's identifier, which keeps apps with different identifiers apart.
        auto data = opts_.web_data_dir;
        if (data.empty()) data = std::filesystem::path(g_get_user_data_dir()) / core.ctx.identifier / "webview";
        auto cache = std::filesystem::path(g_get_user_cache_dir()) / core.ctx.identifier / "webview";
        // Persistent: local storage of the pages survives a restart.
        WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        if (opts_.test_outside_hosts_fail) {
            const char* local[] = {"127.0.0.1", "localhost", "::1", nullptr};
            WebKitNetworkProxySettings* ps = webkit_network_proxy_settings_new("http://127.0.0.1:9", local);
            webkit_website_data_manager_set_network_proxy_settings(mgr, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, ps);
            webkit_network_proxy_settings_free(ps);
        }
        ctx_ = webkit_web_context_new_with_website_data_manager(mgr);
        g_object_unref(mgr);
        // The page's navigator.language follows the system locale ("ru_RU.UTF-8" gives "ru-RU").
        if (auto tag = system_language_tag(); !tag.empty()) {
            const char* langs[] = {tag.c_str(), nullptr};
            webkit_web_context_set_preferred_languages(ctx_, langs);
        }
        // Registered before a window exists, because an app page needs this handler as soon as its
        // load begins.
        webkit_web_context_register_uri_scheme(ctx_, kScheme, &GtkBackend::serve_asset, this, nullptr);
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx_);
        // Marked secure so the app's pages are not treated as insecure content, and CORS-enabled
        // so that requests in this scheme can take part in CORS.
        webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
        for (const auto& t : opts_.trusted_certificates) {
            GError* err = nullptr;
            // The length -1 means the text is NUL-terminated. One unreadable certificate fails the
            // whole init; an accepted one applies to its own host only.
            GTlsCertificate* cert = g_tls_certificate_new_from_pem(t.pem.c_str(), -1, &err);
            if (!cert) {
                std::string why = err ? err->message : "?";
                if (err) g_error_free(err);
                return Error::msg("сертификат для " + t.host + " не прочитан: " + why);
            }
            webkit_web_context_allow_tls_certificate_for_host(ctx_, cert, t.host.c_str());
            g_object_unref(cert);
        }
        if (opts_.automation) {
            webkit_web_context_set_automation_allowed(ctx_, TRUE);
            g_signal_connect(ctx_, "automation-started", G_CALLBACK(&GtkBackend::on_automation), this);
        }
        return ok();
    }

    int loop() override {
        // quit() may have been called before the loop starts, for example during setup. gtk_main
        // would then not return, since later quit() calls do nothing.
        if (!quitting_) gtk_main();
        return code_;
    }

    void quit(int code) override {
        if (!is_main_thread()) {
            // gtk_main_quit has to run on the main thread, so a call from another thread comes
            // back through the queue.
            post([this, code] { quit(code); });
            return;
        }
        // The first call decides the exit code; later ones change nothing.
        if (quitting_) return;
        code_ = code;
        quitting_ = true;
        // Without a running loop there is nothing for gtk_main_quit to end; the flag alone then
        // makes loop() return at once.
        if (gtk_main_level() > 0) gtk_main_quit();
    }

    bool post(std::function<void()> fn) override {
        if (quitting_) return false;
        // Moved to the heap because GLib carries a single pointer. The last argument below deletes
        // it when the source is removed, even if it never ran.
        auto* heap = new std::function<void()>(std::move(fn));
        // Default priority instead of idle priority, so that steady redraws do not hold posted
        // work back; sources of equal priority run in the order they were added.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        return true;
    }

    bool is_main_thread() const override { return std::this_thread::get_id() == main_; }

    Result<std::shared_ptr<detail::WindowImpl>> create_window(const WindowConfig& cfg) override {
        auto w = std::make_shared<ShellWindow>(*this, cfg);
        ORV_CHECK(w->build());
        // Must happen before control returns to the main loop: serve_asset looks the view up in
        // this map, and the load that build() started would be refused if the window were missing.
        windows_[cfg.label] = w;
        return std::shared_ptr<detail::WindowImpl>(w);
    }
    void forget(const std::string& label) { windows_.erase(label); }

    // A pop-up of an outside page, in a window of its own with its opener's hooks; its view, or none.
    WebKitWebView* open_popup(const WindowConfig& opener, WebKitWebView* related, const std::string& url) {
        WindowConfig cfg = opener;
        // The copied config carries the opener's hooks and size over; only label and URL differ.
        // Labels look like "login-popup-1", and one counter serves all openers, so a number is not
        // used twice.
        cfg.label = fmt::format("{}-popup-{}", opener.label, ++popups_);
        cfg.url = url;
        auto w = std::make_shared<ShellWindow>(*this, cfg, related);
        if (!w->build().ok()) return nullptr;
        windows_[cfg.label] = w;
        if (!core_->adopt_window(cfg, w)) {
            (void)w->destroy();
            return nullptr;
        }
        return w->view();
    }

    Result<void> create_tray(const TrayConfig& cfg) override {
        // If creation fails, the function returns here and an existing tray with this id stays; on
        // success the assignment below destroys the old one.
        ORV_TRY(auto t, Tray::create(cfg));
        trays_[cfg.id] = std::move(t);
        return ok();
    }
    bool tray_exists(const std::string& id) override {
        auto it = trays_.find(id);
        return it != trays_.end() && it->second->shown();
    }
    Result<void> set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) override {
        auto it = trays_.find(id);
        if (it == trays_.end()) return Error::msg(fmt::format("значок {} не найден", id));
        return it->second->set_menu(menu);
    }

    // Dialogs attach to the window labelled "main"; without one they open with no parent.
    ShellWindow* parent_for_dialogs() {
        auto it = windows_.find("main");
        return it == windows_.end() ? nullptr : it->second.get();
    }

    void message_dialog(const MessageDialog& d, std::function<void()> done) override {
        run_dialog(d, GTK_BUTTONS_OK, [done = std::move(done)](int) { done(); });
    }
    void confirm_dialog(const MessageDialog& d, std::function<void(bool)> done) override {
        // OK alone means yes; Cancel, Escape and closing the dialog all report false.
        run_dialog(d, GTK_BUTTONS_OK_CANCEL, [done = std::move(done)](int r) { done(r == GTK_RESPONSE_OK); });
    }
    void pick_folder(const FolderDialog& d, std::function<void(std::optional<std::filesystem::path>)> done) override {
        // The preset answer is given before this call returns, unlike that of a real dialog, and
        // an empty path plays the part of a cancelled one.
        if (opts_.test_folder_answer) {
            auto a = *opts_.test_folder_answer;
            done(a.empty() ? std::nullopt : std::optional<std::filesystem::path>(a));
            return;
        }
        auto* p = parent_for_dialogs();
        GtkFileChooserNative* fc = gtk_file_chooser_native_new(
            d.title.c_str(), p ? GTK_WINDOW(p->widget()) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        if (d.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(fc), d.default_path->c_str());
        // Freed by the response handler, which takes it into a unique_ptr. The reference to the
        // chooser is also held until then, and the handler releases it before calling back.
        auto* cb = new std::function<void(std::optional<std::filesystem::path>)>(std::move(done));
        g_signal_connect(fc, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint resp, gpointer data) {
                             std::unique_ptr<std::function<void(std::optional<std::filesystem::path>)>> f(
                                 static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data));
                             std::optional<std::filesystem::path> out;
                             // Any other response leaves `out` empty, which the caller sees as
                             // cancelled. The name can be null as well, when the choice has no
                             // local path.
                             if (resp == GTK_RESPONSE_ACCEPT) {
                                 char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
                                 if (name) out = std::filesystem::path(name);
                                 g_free(name);
                             }
                             g_object_unref(dlg);
                             (*f)(out);
                         }),
                         cb);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(fc));
    }

    Result<void> open_url(const std::string& url) override {
        // With a test log set, the request is written down and no program is launched.
        if (!opts_.test_opener_log.empty()) return record_opener("url " + url);
        GError* e = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e)) return gerror(e, "не удалось открыть адрес");
        return ok();
    }
    Result<void> open_path(const std::filesystem::path& p) override {
        if (!opts_.test_opener_log.empty()) return record_opener("path " + p.string());
        GError* e = nullptr;
        // The launch call takes URIs, so the path is converted, which also escapes characters such
        // as a space (%20). A relative path is an error here.
        char* uri = g_filename_to_uri(p.c_str(), nullptr, &e);
        if (!uri) return gerror(e, "не удалось открыть путь");
        bool okay = g_app_info_launch_default_for_uri(uri, nullptr, &e);
        g_free(uri);
        if (!okay) return gerror(e, "не удалось открыть путь");
        return ok();
    }
    Result<void> reveal(const std::filesystem::path& p) override {
        if (!opts_.test_opener_log.empty()) return record_opener("reveal " + p.string());
        GError* e = nullptr;
        char* uri = g_filename_to_uri(p.c_str(), nullptr, &e);
        if (!uri) return gerror(e, "не удалось показать файл");
        // The file manager's own interface selects the item; without one, its folder opens.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bool shown = false;
        if (bus) {
            const char* uris[] = {uri, nullptr};
            // Blocks the main thread for at most 2000 ms. No service is started for it: without a
            // running one the call fails, `shown` stays false and the parent folder is opened, so
            // /data/a.txt opens /data.
            GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                      "org.freedesktop.FileManager1", "ShowItems",
                                                      g_variant_new("(^ass)", uris, ""), nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
            if (r) {
                shown = true;
                g_variant_unref(r);
            }
            g_object_unref(bus);
        }
        g_free(uri);
        if (shown) return ok();
        return open_path(p.parent_path());
    }

    detail::AppCore& core() { return *core_; }
    WebKitWebContext* context() const { return ctx_; }
    // A view that belongs to no registered window counts as not ours, so a request from it is
    // refused.
    bool serves_app_pages(WebKitWebView* v) const {
        for (const auto& [label, w] : windows_)
            if (w->view() == v) return w->app_page();
        return false;
    }
    const Options& options() const { return opts_; }
    bool quitting() const { return quitting_; }

private:
    Result<void> record_opener(const std::string& line) {
        std::ofstream f(opts_.test_opener_log, std::ios::app);
        f << line << '\n';
        // Closed before the check so that an error in flushing is noticed too.
        f.close();
        if (!f) return Error::msg("не удалось записать журнал открытий");
        return ok();
    }

    void run_dialog(const MessageDialog& d, GtkButtonsType buttons, std::function<void(int)> done) {
        GtkMessageType type = d.kind == MessageDialog::Kind::Error     ? GTK_MESSAGE_ERROR
                              : d.kind == MessageDialog::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                        : GTK_MESSAGE_INFO;
        auto* p = parent_for_dialogs();
        // The message is an argument to "%s", so a percent sign in it is shown as it is.
        GtkWidget* dlg = gtk_message_dialog_new(p ? GTK_WINDOW(p->widget()) : nullptr, GTK_DIALOG_MODAL, type, buttons,
                                                "%s", d.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dlg), d.title.c_str());
        auto* cb = new std::function<void(int)>(std::move(done));
        // The response also comes when the window manager closes the dialog, so `done` hears of
        // that too. The handler owns `done` and frees it afterwards. It destroys the dialog first,
        // so that `done` can open another without this modal one in its way.
        g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* w, gint resp, gpointer data) {
                             std::unique_ptr<std::function<void(int)>> f(static_cast<std::function<void(int)>*>(data));
                             gtk_widget_destroy(GTK_WIDGET(w));
                             (*f)(resp);
                         }),
                         cb);
        gtk_widget_show(dlg);
    }

    static void serve_asset(WebKitURISchemeRequest* req, gpointer self);
    static void on_automation(WebKitWebContext*, WebKitAutomationSession* s, gpointer self);

    Options opts_;
    detail::AppCore* core_ = nullptr;
    std::thread::id main_;
    WebKitWebContext* ctx_ = nullptr;
    bool quitting_ = false;
    int code_ = 0;
    std::map<std::string, std::shared_ptr<ShellWindow>> windows_;
    std::map<std::string, std::unique_ptr<Tray>> trays_;
    std::uint64_t popups_ = 0;
    friend class ShellWindow;
};

void GtkBackend::serve_asset(WebKitURISchemeRequest* req, gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    // The path carries no query, so "/a.js?v=2" asks for the asset "/a.js"; the bare origin is
    // served as /index.html.
    std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
    if (path.empty() || path == "/") path = "/index.html";
    // Only the app's own windows are served: an outside page gets nothing of ours, not even in a frame.
    bool ours = b->serves_app_pages(webkit_uri_scheme_request_get_web_view(req));
    // Both tests come before the asset lookup: the view must belong to an app window and the URI
    // to kOrigin. A refusal gives the same "not found" as a missing asset.
    auto bytes = ours && origin_of(uri ? uri : "") == kOrigin ? b->core_->ctx.asset(path) : std::nullopt;
    if (!bytes) {
        GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "нет файла %s", path.c_str());
        webkit_uri_scheme_request_finish_error(req, e);
        g_error_free(e);
        return;
    }
    // The stream owns the decompressed bytes and frees them when WebKit is done reading.
    auto* owned = new std::string(std::move(*bytes));
    GBytes* gb = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* in = g_memory_input_stream_new_from_bytes(gb);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(g_bytes_get_size(gb)));
    g_bytes_unref(gb);
    webkit_uri_scheme_response_set_status(resp, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(resp, std::string(mime_type_for(path)).c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Security-Policy", b->core_->ctx.csp.c_str());
    // The response takes ownership of the headers, so they are not freed here; the response and
    // the stream are still ours to release below.
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(in);
}

void GtkBackend::on_automation(WebKitWebContext*, WebKitAutomationSession* s, gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, b->opts_.automation_name.c_str());
    webkit_automation_session_set_application_info(s, info);
    webkit_application_info_unref(info);
    // The automation client gets the existing "main" view instead of a new one. build() marks that
    // view as controlled by automation, which can be set only while a view is created.
    g_signal_connect(s, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                         auto* be = static_cast<GtkBackend*>(data);
                         auto it = be->windows_.find("main");
                         return it == be->windows_.end() ? nullptr : it->second->view();
                     }),
                     b);
}

Result<void> ShellWindow::build() {
    // Two conditions: a URL of the app itself and a capability for this label. Without the
    // capability even one of the app's own URLs gets no bridge and no assets, and follows the
    // rules of an outside page.
    app_page_ = !is_outside(cfg_) && b_.core().ctx.capability_for(cfg_.label) != nullptr;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (app_page_) {
        // The bridge only in the top frame of the app's own origin.
        const char* allow[] = {"app://localhost/*", nullptr};
        std::string script = b_.core().page_script();
        // Injected at document start, so the bridge exists before the page's own scripts run.
        WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, us);
        webkit_user_script_unref(us);
        // Connected before the handler "orv" is registered, so no message can arrive while nobody
        // listens.
        g_signal_connect(ucm, "script-message-with-reply-received::orv", G_CALLBACK(&ShellWindow::on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "orv", nullptr);
    }
    bool automated = b_.options().automation && cfg_.label == "main";
    if (related_) {
        // A pop-up shares its opener's process, settings and (empty) content manager; WebKit loads it.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_, nullptr));
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b_.context(), "user-content-manager",
                                             ucm, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    }
    // A view made with the manager holds its own reference; in the pop-up case the unused manager
    // is freed here.
    g_object_unref(ucm);
    WebKitSettings* s = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    // An outside page in a window made by code may open pop-ups from script, as webviews elsewhere do
    // by default; each is still judged by the window's new-window hook. The app's pages open none.
    if (!related_) webkit_settings_set_javascript_can_open_windows_automatically(s, !app_page_ && cfg_.on_new_window);
    if (b_.options().automation) webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
    GdkRGBA bg;
    if (gdk_rgba_parse(&bg, cfg_.background.c_str())) webkit_web_view_set_background_color(view_, &bg);

    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win_), cfg_.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(win_), cfg_.decorations);
    gtk_window_set_default_size(GTK_WINDOW(win_), cfg_.width, cfg_.height);
    apply_geometry();
    if (cfg_.parent) {
        // The parent must have been created already; an unknown label leaves the window without
        // one.
        auto it = b_.windows_.find(*cfg_.parent);
        if (it != b_.windows_.end()) gtk_window_set_transient_for(GTK_WINDOW(win_), GTK_WINDOW(it->second->widget()));
    }
    if (auto& icon = b_.core().ctx.default_icon) (void)set_icon(*icon);
    gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    // Connected before the first load, so that its policy decisions and load events already reach
    // the handlers.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&ShellWindow::on_decide), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&ShellWindow::on_load), this);
    g_signal_connect(view_, "close", G_CALLBACK(&ShellWindow::on_view_close), this);
    g_signal_connect(view_, "create", G_CALLBACK(&ShellWindow::on_create), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&ShellWindow::on_press), this);
    g_signal_connect(win_, "delete-event", G_CALLBACK(&ShellWindow::on_delete), this);
    g_signal_connect(win_, "destroy", G_CALLBACK(&ShellWindow::on_destroy), this);
    g_signal_connect(win_, "configure-event", G_CALLBACK(&ShellWindow::on_configure), this);
    g_signal_connect(win_, "window-state-event", G_CALLBACK(&ShellWindow::on_state), this);

    // A pop-up is neither loaded nor shown here: WebKit loads it after on_create has returned the
    // view, and says through "ready-to-show" when it may appear. `cfg_.visible` plays no part in
    // this branch.
    if (related_) {
        g_signal_connect(view_, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                             auto* w = static_cast<ShellWindow*>(self);
                             if (w->win_) gtk_widget_show(w->win_);
                         }),
                         this);
        gtk_widget_realize(win_);
        return ok();
    }
    std::string url = is_outside(cfg_) ? cfg_.url : std::string(kOrigin) + "/" + cfg_.url;
    webkit_web_view_load_uri(view_, url.c_str());
    // Realized even when it stays hidden, so that the native window exists; gdk_monitor() needs it
    // to find the window's monitor.
    gtk_widget_realize(win_);
    if (cfg_.visible) gtk_widget_show(win_);
    return ok();
}

Result<void> ShellWindow::set_region(std::optional<PhysicalSize> size, int ew, int eh) {
    if (!win_) return gone();
    if (!size) {
        gtk_widget_shape_combine_region(win_, nullptr);
        return ok();
    }
    // GTK takes the shape in logical pixels; the corner ellipse stays in physical ones.
    int s = std::max(1, gtk_widget_get_scale_factor(win_));
    int w = size->width / s, h = size->height / s;
    // `ew` and `eh` are the full width and height of the corner ellipse, so half of each, scaled
    // to logical pixels, is the radius.
    double rx = ew / 2.0 / s, ry = eh / 2.0 / s;
    cairo_region_t* r = cairo_region_create();
    // Builds the shape from one-pixel rows. `dy` is how far the row's middle lies beyond the line
    // where the corner curve begins, and the ellipse turns it into an inset. For 200 by 100 at
    // scale 1 with a 20 by 20 ellipse, row 0 has dy 9.5 and t 0.95, so the inset is 10 - 10 *
    // 0.312 + 0.5, cut to 7, and the row covers 186 pixels. Row 9 has dy 0.5 and inset 0.
    for (int y = 0; y < h; ++y) {
        double dy = 0;
        if (y < ry) dy = ry - y - 0.5;
        else if (y >= h - ry) dy = y - (h - ry) + 0.5;
        int inset = 0;
        if (dy > 0 && ry > 0) {
            double t = std::min(1.0, dy / ry);
            inset = static_cast<int>(rx - rx * std::sqrt(1 - t * t) + 0.5);
        }
        // Corners wider than the window would give a negative row width, which is raised to 0.
        cairo_rectangle_int_t row{inset, y, std::max(0, w - 2 * inset), 1};
        cairo_region_union_rectangle(r, &row);
    }
    gtk_widget_shape_combine_region(win_, r);
    cairo_region_destroy(r);
    return ok();
}

void ShellWindow::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    if (!view_ || !app_page_) return;
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || origin_of(uri) != kOrigin) return;  // events stay with the app's own pages
    // Without `replace`, a string with invalid UTF-8 would make dump() throw; here the bad bytes
    // become U+FFFD.
    std::string p = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    GVariantDict d;
    // Name and payload travel as arguments of the script function, not inside its text, so quotes
    // or line breaks in them cannot change the script. The payload arrives as JSON text.
    g_variant_dict_init(&d, nullptr);
    g_variant_dict_insert(&d, "name", "s", event.c_str());
    g_variant_dict_insert(&d, "payload", "s", p.c_str());
    webkit_web_view_call_async_javascript_function(view_, "if (window.__ORV__) window.__ORV__.__emit(name, payload);", -1,
                                                   g_variant_dict_end(&d), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    if (!w->view_) return;
    std::string raw;
    // A message that is not a string goes on as an empty request, which leaves the reply to
    // handle_ipc.
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        raw = s ? s : "";
        g_free(s);
    }
    const char* uri = webkit_web_view_get_uri(w->view_);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // Weak, so that a slow command does not keep a closed window alive; the reply handles live in
    // `pending` until the callback itself is gone.
    std::weak_ptr<ShellWindow> weak = w->shared_from_this();
    // If the page was at load 3 when it asked and load 4 has been committed since, the numbers
    // differ and the reply is dropped.
    auto gen = w->generation_;
    w->b_.core().handle_ipc(w->cfg_.label, uri ? uri : "", raw, [weak, gen, pending](bool ok, nlohmann::ordered_json v) {
        auto self = weak.lock();
        // A reply to a page that has since reloaded is dropped.
        if (!self || !self->view_ || self->generation_ != gen) return;
        // Failure is sent as an ordinary return value too, with `ok` false and `error` in place of
        // `value`, so the page's side must read `ok`.
        nlohmann::ordered_json msg = ok ? nlohmann::ordered_json{{"ok", true}, {"value", std::move(v)}}
                                : nlohmann::ordered_json{{"ok", false}, {"error", std::move(v)}};
        std::string text = msg.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        webkit_script_message_reply_return_value(pending->reply, jsc_value_new_string(pending->ctx, text.c_str()));
    });
}

// A link can be judged twice: at the navigation action, for any frame, and at the response, where
// the top frame can be told apart. TRUE means the decision was made here, FALSE leaves it to
// WebKit. In an app window an https link in the top frame passes the first step, then is ignored
// at the response and opened in the system browser.
gboolean ShellWindow::on_decide(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
        std::string u = uri ? uri : "";
        if (!w->app_page_) {
            // The navigation decision does not tell the top frame from a sub-frame; the response
            // decision does, so the hook judges the top frame's page here, before it is shown.
            if (w->cfg_.on_navigation && !w->cfg_.on_navigation(u)) {
                webkit_policy_decision_ignore(d);
                return TRUE;
            }
            return FALSE;
        }
        if (origin_of(u) == kOrigin) return FALSE;
        // The app's window stays on its own origin; web links go to the system browser.
        webkit_policy_decision_ignore(d);
        auto sch = scheme_of(u);
        if (sch == "http" || sch == "https") (void)w->b_.open_url(u);
        return TRUE;
    }
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(d);
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(nd);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    std::string u = uri ? uri : "";
    auto sch = scheme_of(u);
    if (!w->app_page_) {
        // Nothing of the app's own scheme, in any frame of an outside page.
        bool refused = sch == kScheme;
        // A window without the hook opens no pop-ups, and the hook is not asked about the app's
        // own scheme. on_create asks the hook as well, so it can run more than once for one
        // pop-up.
        if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            refused = refused || !w->cfg_.on_new_window || !w->cfg_.on_new_window(u);
        if (refused) {
            webkit_policy_decision_ignore(d);
            return TRUE;
        }
        return FALSE;  // sub-frames keep WebKit's rules; the top frame is judged at its response
    }
    // No new window opens from an app page; a link with one of the listed schemes goes to the
    // system and any other does nothing.
    if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(d);
        if (sch == "http" || sch == "https" || sch == "mailto" || sch == "tel") (void)w->b_.open_url(u);
        return TRUE;
    }
    if (origin_of(u) == kOrigin || sch == "http" || sch == "https")
        return FALSE;  // frames may show the site; the main frame is held at the response
    webkit_policy_decision_ignore(d);
    if (sch == "mailto" || sch == "tel") (void)w->b_.open_url(u);
    return TRUE;
}

void ShellWindow::on_load(WebKitWebView* v, WebKitLoadEvent ev, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // Counted at the commit, not at the start: a load that fails before it leaves the old page in
    // place, and that page must still get its replies.
    if (ev == WEBKIT_LOAD_COMMITTED) ++w->generation_;
    // From the commit on, the new page is the window's own (a refused navigation never gets there).
    if ((ev == WEBKIT_LOAD_COMMITTED || ev == WEBKIT_LOAD_FINISHED) && w->cfg_.on_page_load) {
        const char* uri = webkit_web_view_get_uri(v);
        // Called at the commit and again when the load finishes, so a hook can see the same page
        // twice.
        w->cfg_.on_page_load(w->cfg_.label, uri ? uri : "");
    }
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // request_close may destroy the window while this handler runs, and on_destroy then drops the
    // backend's reference; `keep` holds the object until the end.
    auto keep = w->shared_from_this();
    (void)w->b_.core().request_close(w->cfg_.label);
    return TRUE;  // destroyed by request_close unless a listener kept it
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // The object must survive the two calls below, which make its owners let go. The pointers are
    // cleared before them, so that code run from there finds a closed window and does not touch
    // dying widgets.
    auto keep = w->shared_from_this();
    w->win_ = nullptr;
    w->view_ = nullptr;
    std::string label = w->cfg_.label;
    w->b_.forget(label);
    w->b_.core().window_destroyed(label);
}

gboolean ShellWindow::on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // Configure events come for moves as well; comparing with the last size lets only size changes
    // through. The comparison is in logical pixels, the reported size in physical ones.
    if (e->width != w->last_w_ || e->height != w->last_h_) {
        w->last_w_ = e->width;
        w->last_h_ = e->height;
        int s = gtk_widget_get_scale_factor(widget);
        WindowEvent ev{WindowEvent::Kind::Resized, {e->width * s, e->height * s}};
        w->b_.core().window_event(w->cfg_.label, ev);
    }
    return FALSE;
}

gboolean ShellWindow::on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // Updated at each state event, while focus is reported only when its own bit changed;
    // otherwise maximizing would repeat the last focus event.
    w->iconified_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (e->changed_mask & GDK_WINDOW_STATE_FOCUSED) {
        bool f = (e->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
        WindowEvent ev{f ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused, {}};
        w->b_.core().window_event(w->cfg_.label, ev);
    }
    return FALSE;
}

gboolean ShellWindow::on_press(GtkWidget*, GdkEventButton* e, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // Double and triple clicks arrive as extra events of other types and are left out. Root
    // coordinates are kept because the move drag is measured on the screen, not in the view.
    if (e->type == GDK_BUTTON_PRESS) {
        w->press_valid_ = true;
        w->press_button_ = e->button;
        w->press_x_ = e->x_root;
        w->press_y_ = e->y_root;
        w->press_time_ = e->time;
    }
    // FALSE passes the press on, so the page still gets its click.
    return FALSE;
}

void ShellWindow::on_view_close(WebKitWebView*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // The page closed itself, for example with window.close(). The window goes at once, without a
    // call to request_close.
    if (w->win_) gtk_widget_destroy(w->win_);
}

GtkWidget* ShellWindow::on_create(WebKitWebView* v, WebKitNavigationAction* a, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // A pop-up of an outside page that its hook allows opens in a related view of its own, with the
    // same hooks and no bridge; the app's pages get none.
    if (w->app_page_) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    std::string u = uri ? uri : "";
    if (scheme_of(u) == kScheme || !w->cfg_.on_new_window || !w->cfg_.on_new_window(u)) return nullptr;
    // Null makes WebKit drop the pop-up. A returned view must be related to the opener's and not
    // yet loaded, which the `related_` branches of build() see to.
    WebKitWebView* popup = w->b_.open_popup(w->cfg_, v, u);
    return popup ? GTK_WIDGET(popup) : nullptr;
}

}  // namespace

std::unique_ptr<detail::Backend> make_backend(Options options) {
    // Before GTK starts, so its own start-up messages are logged too.
    route_glib_log();
    return std::make_unique<GtkBackend>(std::move(options));
}

bool automation_flag(int argc, char** argv) {
    // Starts at 1 to pass over the program name. The argument must match in full, so
    // "--automation=1" does not count.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) return true;
    return false;
}

}  // namespace orv::shell::gtk
