#pragma once
// The framework without GTK, for tests and the command driver: windows, pages, tray and dialogs are
// records; the test plays the page and the player.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/detail.hpp"

namespace orv::shell::headless {

struct Reply {
    bool ok = false;
    nlohmann::ordered_json value;
};

struct EventRecord {
    std::string event;
    nlohmann::ordered_json payload;
};

struct WindowState {
    WindowConfig config;
    std::string url;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    PhysicalSize size;  // physical
    std::optional<PhysicalSize> region;
    int region_ellipse = 0;
    bool has_icon = false;
    bool dragging = false;
    int attention_requests = 0;
    int centred = 0;
};

struct DialogCall {
    std::string kind;  // "message", "confirm", "folder"
    std::string title;
    std::string message;
};

struct TrayRecord {
    TrayConfig config;
};

// What the page saw, in order: a reply (call set) or an event.
struct Output {
    std::string window;
    std::optional<std::uint64_t> call;
    Reply reply;
    EventRecord event;
};

struct State;

class Harness {
public:
    Harness();
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The backend to hand to Builder (once).
    std::unique_ptr<detail::Backend> backend();

    // Main-thread work: runs what other threads queued. The thread that started the app is the main thread.
    std::size_t pump();
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The page of a window calls a command. The key is the one its page knows: the real key only for
    // the app's own pages (as the bridge script is injected only there).
    std::uint64_t invoke(const std::string& label, const std::string& cmd, nlohmann::ordered_json args = nlohmann::ordered_json::object());
    // A raw message as a page could post it.
    std::uint64_t post_message(const std::string& label, const std::string& raw);
    std::optional<Reply> reply(std::uint64_t call) const;
    // Waits (pumping) for the reply.
    std::optional<Reply> wait_reply(std::uint64_t call, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::vector<EventRecord> events(const std::string& label) const;
    // The page goes to `url`, as a link or a script would take it: a window made with a navigation hook
    // asks it first, and its page-load hook runs when the page has loaded. False when refused.
    bool navigate(const std::string& label, const std::string& url);
    // The page asks for a new window; true when the window's new-window hook allows it.
    bool request_new_window(const std::string& label, const std::string& url);
    void reload(const std::string& label);

    std::optional<WindowState> window(const std::string& label) const;
    void set_monitor(std::optional<Monitor> m);
    // The player closes the window (a close request the listeners may prevent).
    void request_close(const std::string& label);
    void resize(const std::string& label, PhysicalSize s);

    void set_tray_host(bool shown);
    std::optional<TrayRecord> tray(const std::string& id) const;
    void tray_click(const std::string& id, TrayEvent ev);
    void tray_menu(const std::string& id, const std::string& item);

    // Answers for the next dialogs, in order: a bool for confirm, a text or null for a folder picker.
    void script_dialog(nlohmann::ordered_json answer);
    std::vector<DialogCall> dialog_calls() const;

    std::vector<std::string> opened() const;  // "url:...", "path:...", "reveal:..." (main thread)
    // Addresses handed to the opener fail from now on, as without a default handler (main thread).
    void fail_to_open(bool fails);

    bool quit_called() const;
    int exit_code() const;
    bool restart_called() const;
    // Runs the loop until quit (the driver's main loop).
    int loop();
    // Queues work for the main thread from any thread; false once the loop has ended.
    bool post(std::function<void()> fn);
    // Sees every reply and event as the pages get them (main thread).
    void set_observer(std::function<void(const Output&)> observer);

private:
    std::shared_ptr<State> s_;
    bool handed_out_ = false;
};

}  // namespace orv::shell::headless
