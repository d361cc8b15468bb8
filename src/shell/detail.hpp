#pragma once
// Internals shared by the framework and its backends.
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "shell/app.hpp"

namespace orv::shell {
class SingleInstance;
}

namespace orv::shell::detail {

// A backend window with its webview. Called on the main thread only.
class WindowImpl {
public:
    virtual ~WindowImpl() = default;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> destroy() = 0;  // the backend then reports window_destroyed
    virtual Result<void> minimize() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    virtual Result<void> focus() = 0;
    virtual bool is_maximized() = 0;
    virtual bool is_minimized() = 0;
    virtual bool is_visible() = 0;
    virtual PhysicalSize inner_size() = 0;
    virtual Result<void> set_size(int w, int h) = 0;
    virtual Result<void> center() = 0;
    virtual std::optional<Monitor> monitor() = 0;
    virtual Result<void> set_icon(const Icon& icon) = 0;
    virtual Result<void> set_region(std::optional<PhysicalSize> size, int ew, int eh) = 0;
    virtual Result<void> start_dragging() = 0;
    virtual Result<void> request_attention(bool critical) = 0;
    virtual std::string title() = 0;
    virtual Result<void> set_title(const std::string& title) = 0;
    virtual std::string url() = 0;
    // Delivers an event to the page when it is one of the app's own pages.
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // "scheme://host" under which the app's own pages are served.
    virtual std::string app_origin() const = 0;
    virtual Result<void> init(AppCore& core) = 0;
    virtual int loop() = 0;
    virtual void quit(int code) = 0;
    // Queues `fn` for the main thread (FIFO); false when the loop has ended.
    virtual bool post(std::function<void()> fn) = 0;
    virtual bool is_main_thread() const = 0;
    virtual Result<std::shared_ptr<WindowImpl>> create_window(const WindowConfig& cfg) = 0;
    virtual Result<void> create_tray(const TrayConfig& cfg) = 0;
    virtual bool tray_exists(const std::string& id) = 0;
    virtual Result<void> set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) = 0;
    virtual void message_dialog(const MessageDialog& d, std::function<void()> done) = 0;
    virtual void confirm_dialog(const MessageDialog& d, std::function<void(bool)> done) = 0;
    virtual void pick_folder(const FolderDialog& d, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    virtual Result<void> open_url(const std::string& url) = 0;
    virtual Result<void> open_path(const std::filesystem::path& p) = 0;
    virtual Result<void> reveal(const std::filesystem::path& p) = 0;
    // Replaces the process with a new start of the program; returns only when that failed.
    virtual Result<void> restart(const std::vector<std::string>& argv);
};

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    explicit AppCore(AppContext ctx);
    ~AppCore();

    AppContext ctx;
    std::string key;
    std::unique_ptr<Backend> backend;
    std::vector<Extension> extensions;
    InvokeHandler handler;
    SetupHook setup_hook;
    std::optional<SingleInstanceOptions> single_instance;
    std::unique_ptr<SingleInstance> instance;
    std::vector<std::string> argv;

    // Creates the declared windows and runs the setup hooks (main thread).
    Result<void> start();
    // Opens the backend and creates the declared windows; a failure means the app could not be built.
    Result<void> open();
    // The extensions' setup, then the program's setup hook.
    Result<void> run_setup();
    int run();

    template <class F>
    auto on_main(F f) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (!backend || backend->is_main_thread()) return f();
        auto p = std::make_shared<std::promise<R>>();
        auto fut = p->get_future();
        if (!backend->post([p, f = std::move(f)]() mutable { p->set_value(f()); })) return Error::msg(texts::loop_stopped());
        try {
            return fut.get();
        } catch (const std::future_error&) {
            return Error::msg(texts::loop_stopped());
        }
    }

    // Called by backends on the main thread.
    void handle_ipc(const std::string& label, const std::string& page_url, const std::string& raw,
                    std::function<void(bool ok, nlohmann::ordered_json value)> reply);
    // Runs listeners; for CloseRequested the caller destroys the window unless prevented.
    void window_event(const std::string& label, WindowEvent& ev);
    void window_destroyed(const std::string& label);
    // A close request: the listeners run, and the window is destroyed unless one of them prevents it.
    Result<void> request_close(const std::string& label);

    std::shared_ptr<WindowImpl> find_window(const std::string& label);
    std::vector<std::string> window_labels();
    std::string page_script() const;  // the bridge plus the extensions' scripts, with the key

    Result<std::shared_ptr<WindowImpl>> create_window_on_main(const WindowConfig& cfg);
    // A window the backend made itself (a page's pop-up): known by label from now on. False when the
    // label is taken.
    bool adopt_window(const WindowConfig& cfg, std::shared_ptr<WindowImpl> impl);
    void add_listener(const std::string& label, std::function<void(WindowEvent&)> l);
    void add_destroy_waiter(const std::string& label, std::function<void()> done);
    const WindowConfig* window_config(const std::string& label);

    bool manage(std::type_index t, std::shared_ptr<void> v);
    std::shared_ptr<void> state(std::type_index t);
    void set_scope_dir(const std::string& name, std::filesystem::path dir);
    std::optional<std::filesystem::path> scope_dir(const std::string& name);
    void run_exit_hooks();
    void add_exit_hook(std::function<void()> h);

private:
    struct WinEntry {
        std::shared_ptr<WindowImpl> impl;
        WindowConfig cfg;
        std::vector<std::function<void(WindowEvent&)>> listeners;
        std::vector<std::function<void()>> on_destroyed;
    };
    std::mutex m_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::map<std::string, std::filesystem::path> scope_dirs_;
    std::vector<std::function<void()>> exit_hooks_;
    std::map<std::string, WinEntry> windows_;
};

// The built-in extensions.
Extension window_extension();
Extension app_extension();
Extension dialog_extension();
Extension opener_extension();
Extension process_extension();

// Whether `path` is allowed by a capability's open_path scope (exact match after normalising).
bool path_in_scope(AppCore& core, const Capability& cap, const std::filesystem::path& path);

// The bridge script injected into the app's own pages.
std::string bridge_script(const std::string& key);

}  // namespace orv::shell::detail
