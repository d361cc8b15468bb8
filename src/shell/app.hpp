#pragma once
// The application framework: builder, application handle, windows by label, events, managed state,
// tray, dialogs, opener and process control. One interface over two backends (GTK and headless).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "shell/context.hpp"
#include "shell/ipc.hpp"

namespace orv::shell {

namespace detail {
class AppCore;
class Backend;
}  // namespace detail

struct PhysicalSize {
    int width = 0;
    int height = 0;
};

struct Monitor {
    int width = 0;   // physical pixels
    int height = 0;
    double scale = 1.0;
};

struct WindowEvent {
    enum class Kind { Resized, CloseRequested, Focused, Unfocused, Moved, Destroyed };
    Kind kind;
    PhysicalSize size;  // Resized
    // CloseRequested only: keeps the window open.
    void prevent_close() { prevented = true; }
    bool prevented = false;
};

class AppHandle;

// A window by label. Every operation may be called from any thread (it runs on the main thread);
// a window that is gone answers with an error.
class Window {
public:
    Window() = default;
    Window(std::shared_ptr<detail::AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    Result<void> show() const;
    Result<void> hide() const;
    Result<void> close() const;    // a close request: listeners may prevent it
    Result<void> destroy() const;  // closes at once, without a close request
    Result<void> minimize() const;
    Result<void> unminimize() const;
    Result<void> maximize() const;
    Result<void> unmaximize() const;
    Result<void> set_focus() const;
    Result<bool> is_maximized() const;
    Result<bool> is_minimized() const;
    Result<bool> is_visible() const;
    Result<PhysicalSize> inner_size() const;
    Result<void> set_size(int logical_width, int logical_height) const;
    Result<void> center() const;
    Result<std::optional<Monitor>> current_monitor() const;
    Result<double> scale_factor() const;
    Result<void> set_icon(const Icon& icon) const;
    // Shape: a rounded rectangle (0,0)-(width,height) with corner ellipses, physical pixels; none clears it.
    Result<void> set_rounded_region(std::optional<PhysicalSize> size, int ellipse_w = 0, int ellipse_h = 0) const;
    Result<void> start_dragging() const;
    Result<void> request_user_attention(bool critical) const;
    Result<std::string> title() const;
    Result<void> set_title(const std::string& title) const;
    Result<std::string> url() const;

    // Listener for this window's events, run on the main thread.
    void on_event(std::function<void(WindowEvent&)> listener) const;
    // Calls `done` once (on the main thread) when the window is destroyed, or at once when it is gone.
    void when_destroyed(std::function<void()> done) const;

    // Awaitable form: `co_await win.async_wait_destroyed(asio::use_awaitable)`; completes on the
    // handler's executor.
    template <class Token>
    auto async_wait_destroyed(Token&& token) const {
        return asio::async_initiate<Token, void()>(
            [this](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                when_destroyed([h, ex]() mutable { asio::post(ex, [h]() mutable { std::move (*h)(); }); });
            },
            token);
    }

private:
    std::shared_ptr<detail::AppCore> core_;
    std::string label_;
};

struct MenuItem {
    std::string id;
    std::string label;
};

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    bool up = true;  // released (Click only)
};

struct TrayConfig {
    std::string id;
    std::string tooltip;
    std::optional<Icon> icon;
    std::vector<MenuItem> menu;
    bool menu_on_left_click = false;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayEvent&)> on_icon;
};

struct MessageDialog {
    enum class Kind { Info, Warning, Error };
    std::string title;
    std::string message;
    Kind kind = Kind::Info;
};

struct FolderDialog {
    std::string title;
    std::optional<std::filesystem::path> default_path;
};

// Handlers of a framework extension: "plugin:<name>|<command>" calls that the window's capability
// allows reach `handler`; it returns false for a command it does not know.
struct Extension {
    std::string name;
    std::function<bool(Invoke&)> handler;
    std::string page_script;                    // added to the app's pages after the bridge
    std::function<void(AppHandle&)> setup;      // runs before the app's setup hook
};

using InvokeHandler = std::function<bool(Invoke&)>;
using SetupHook = std::function<Result<void>(AppHandle&)>;
using SecondInstanceHook = std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;

// The application handle: cheap to copy, valid for the life of the process.
class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

    const AppContext& context() const;
    const std::string& invoke_key() const;

    // Runs `fn` on the main thread (now when called there); false when the loop has ended.
    bool run_on_main(std::function<void()> fn) const;
    bool on_main_thread() const;

    // Managed state: the first registration of a type wins; false when one was already there.
    template <class T>
    bool manage(std::shared_ptr<T> value) const { return manage_any(typeid(T), std::move(value)); }
    template <class T>
    std::shared_ptr<T> try_state() const { return std::static_pointer_cast<T>(state_any(typeid(T))); }

    std::optional<Window> get_window(const std::string& label) const;
    std::vector<Window> windows() const;
    // From any thread; fails when the label is taken or the backend refuses.
    Result<Window> create_window(WindowConfig config) const;

    // Events to the app's own pages; any thread; undeliverable events are dropped. Order is kept.
    void emit(const std::string& event, const nlohmann::ordered_json& payload) const;
    void emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) const;

    // Tray (main thread or any thread; runs on the main thread).
    Result<void> create_tray(TrayConfig config) const;
    // True only while a tray host shows the icon.
    bool tray_exists(const std::string& id) const;
    Result<void> set_tray_menu(const std::string& id, std::vector<MenuItem> menu) const;

    // Native dialogs; the callbacks run on the main thread.
    void message_dialog(MessageDialog d, std::function<void()> done) const;
    void confirm_dialog(MessageDialog d, std::function<void(bool)> done) const;
    void pick_folder(FolderDialog d, std::function<void(std::optional<std::filesystem::path>)> done) const;

    // Opener: unscoped here; the page's calls are checked against its capability first.
    Result<void> open_url(const std::string& url) const;
    Result<void> open_path(const std::filesystem::path& path) const;
    Result<void> reveal_in_folder(const std::filesystem::path& path) const;
    // A folder that "$NAME/..." entries of a capability's path scope stand for (such as the log folder).
    void set_scope_dir(const std::string& name, std::filesystem::path dir) const;

    // Process: flushes the log and ends the event loop with `code`.
    void exit(int code) const;
    // Releases the single-instance lock, flushes the log and starts the program anew. Returns only
    // when that failed, with the lock taken back.
    Result<void> restart() const;
    // What a restart does before the new start: the exit hooks run and the single-instance lock goes,
    // so a program started next neither waits on this one nor hands over to it.
    void hand_over() const;
    // After a hand-over whose new start failed: this process takes the single-instance lock again.
    void take_back() const;
    // The command line the program was started with (the program path first).
    const std::vector<std::string>& args() const;
    // Runs before exit and restart, on the calling thread.
    void on_exit(std::function<void()> hook) const;

    detail::AppCore& core() const { return *core_; }
    const std::shared_ptr<detail::AppCore>& core_ptr() const { return core_; }

private:
    bool manage_any(std::type_index t, std::shared_ptr<void> v) const;
    std::shared_ptr<void> state_any(std::type_index t) const;
    std::shared_ptr<detail::AppCore> core_;
};

template <class T>
Result<std::shared_ptr<T>> Invoke::state() const {
    auto s = app().template try_state<T>();
    if (!s) return Error::msg(texts::no_state(name_));
    return s;
}

struct SingleInstanceOptions {
    // Folder of the per-user socket and lock; empty = the user's runtime folder.
    std::filesystem::path dir;
    SecondInstanceHook on_second;
};

class Builder {
public:
    explicit Builder(AppContext context);

    // The extensions in the order the program registers them.
    Builder& single_instance(SingleInstanceOptions options);
    Builder& dialogs();
    Builder& opener();
    Builder& process();
    Builder& extension(Extension ext);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    // The original command line, for a restart and for the second start's hand-over.
    Builder& args(std::vector<std::string> argv);

    // Builds the application on `backend` and runs its loop; returns the exit code.
    // A second start hands over to the running one and returns 0 before anything else.
    int run(std::unique_ptr<detail::Backend> backend);
    // Builds without running (the headless backend's tests drive the loop themselves).
    Result<AppHandle> build(std::unique_ptr<detail::Backend> backend);

    const AppContext& context() const;
    const std::string& invoke_key() const;

private:
    std::shared_ptr<detail::AppCore> core_;
};

// A fresh random key for one run (32 bytes from the system's random source, as hex).
std::string make_invoke_key();

// Exit code of a program whose application or context could not be built.
inline constexpr int kBuildFailedExit = 101;
// Reports on standard error that the application could not be built, with the failure's text.
void fatal_build_failure(const Error& e);

}  // namespace orv::shell
