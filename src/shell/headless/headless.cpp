#include "shell/headless/headless.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "shell/detail.hpp"

namespace orv::shell::headless {

constexpr const char* kOrigin = "app://localhost";

struct Page {
    std::string url;
    std::uint64_t generation = 0;
};

struct State {
    mutable std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool quit = false;
    int code = 0;
    bool restarted = false;
    std::optional<std::string> restart_failure;
    std::thread::id main;
    detail::AppCore* core = nullptr;

    // Main thread only below.
    std::map<std::string, WindowState> windows;
    std::map<std::string, Page> pages;
    std::map<std::string, std::vector<EventRecord>> events;
    std::map<std::uint64_t, Reply> replies;
    std::uint64_t next_call = 1;
    std::optional<Monitor> monitor = Monitor{1920, 1080, 1.0};
    std::map<std::string, TrayRecord> trays;
    bool tray_host = true;
    std::deque<nlohmann::ordered_json> dialog_answers;
    std::vector<DialogCall> dialog_calls;
    std::vector<std::string> opened;
    bool open_fails = false;
    std::function<void(const Output&)> observer;

    bool post(std::function<void()> fn) {
        {
            std::lock_guard lk(m);
            if (quit) return false;
            queue.push_back(std::move(fn));
        }
        cv.notify_all();
        return true;
    }
    std::size_t pump() {
        std::size_t n = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lk(m);
                if (queue.empty()) return n;
                fn = std::move(queue.front());
                queue.pop_front();
            }
            fn();
            ++n;
        }
    }
    nlohmann::ordered_json next_answer() {
        if (dialog_answers.empty()) return nullptr;
        auto a = dialog_answers.front();
        dialog_answers.pop_front();
        return a;
    }
};

namespace {

class HeadlessWindow : public detail::WindowImpl {
public:
    HeadlessWindow(std::shared_ptr<State> s, std::string label) : s_(std::move(s)), label_(std::move(label)) {}
    WindowState& w() { return s_->windows.at(label_); }
    Result<void> show() override { return w().visible = true, ok(); }
    Result<void> hide() override { return w().visible = false, w().focused = false, ok(); }
    Result<void> destroy() override {
        s_->windows.erase(label_);
        s_->pages.erase(label_);
        if (s_->core) s_->core->window_destroyed(label_);
        return ok();
    }
    Result<void> minimize() override { return w().minimized = true, ok(); }
    Result<void> unminimize() override { return w().minimized = false, ok(); }
    Result<void> maximize() override { return w().maximized = true, ok(); }
    Result<void> unmaximize() override { return w().maximized = false, ok(); }
    Result<void> focus() override { return w().focused = true, ok(); }
    bool is_maximized() override { return w().maximized; }
    bool is_minimized() override { return w().minimized; }
    bool is_visible() override { return w().visible; }
    PhysicalSize inner_size() override { return w().size; }
    Result<void> set_size(int lw, int lh) override {
        double scale = s_->monitor ? s_->monitor->scale : 1.0;
        w().size = {static_cast<int>(lw * scale + 0.5), static_cast<int>(lh * scale + 0.5)};
        return ok();
    }
    Result<void> center() override { return ++w().centred, ok(); }
    std::optional<Monitor> monitor() override { return s_->monitor; }
    Result<void> set_icon(const Icon&) override { return w().has_icon = true, ok(); }
    Result<void> set_region(std::optional<PhysicalSize> size, int ew, int) override {
        w().region = size;
        w().region_ellipse = ew;
        return ok();
    }
    Result<void> start_dragging() override { return w().dragging = true, ok(); }
    Result<void> request_attention(bool) override { return ++w().attention_requests, ok(); }
    std::string title() override { return w().config.title; }
    Result<void> set_title(const std::string& t) override {
        w().config.title = t;
        return ok();
    }
    std::string url() override { return s_->pages[label_].url; }
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        if (origin_of(s_->pages[label_].url) != kOrigin) return;  // outside pages get no events
        s_->events[label_].push_back({event, payload});
        if (s_->observer) s_->observer(Output{label_, std::nullopt, {}, {event, payload}});
    }

private:
    std::shared_ptr<State> s_;
    std::string label_;
};

class HeadlessBackend : public detail::Backend {
public:
    explicit HeadlessBackend(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::string app_origin() const override { return kOrigin; }
    Result<void> init(detail::AppCore& core) override {
        s_->core = &core;
        s_->main = std::this_thread::get_id();
        return ok();
    }
    int loop() override {
        for (;;) {
            s_->pump();
            std::unique_lock lk(s_->m);
            if (s_->quit) {
                auto q = std::move(s_->queue);
                lk.unlock();
                return s_->code;
            }
            s_->cv.wait(lk, [&] { return s_->quit || !s_->queue.empty(); });
        }
    }
    void quit(int code) override {
        {
            std::lock_guard lk(s_->m);
            if (!s_->quit) s_->code = code;
            s_->quit = true;
        }
        s_->cv.notify_all();
    }
    bool post(std::function<void()> fn) override { return s_->post(std::move(fn)); }
    bool is_main_thread() const override { return std::this_thread::get_id() == s_->main; }
    Result<std::shared_ptr<detail::WindowImpl>> create_window(const WindowConfig& cfg) override {
        WindowState ws;
        ws.config = cfg;
        ws.visible = cfg.visible;
        double scale = s_->monitor ? s_->monitor->scale : 1.0;
        ws.size = {static_cast<int>(cfg.width * scale + 0.5), static_cast<int>(cfg.height * scale + 0.5)};
        bool outside = cfg.url.find("://") != std::string::npos;
        ws.url = outside ? cfg.url : std::string(kOrigin) + "/" + cfg.url;
        s_->windows[cfg.label] = ws;
        s_->pages[cfg.label] = Page{ws.url, 1};
        return std::shared_ptr<detail::WindowImpl>(std::make_shared<HeadlessWindow>(s_, cfg.label));
    }
    Result<void> create_tray(const TrayConfig& cfg) override {
        if (cfg.id.empty()) return Error::msg("у значка в трее нет id");
        s_->trays[cfg.id] = TrayRecord{cfg};
        return ok();
    }
    bool tray_exists(const std::string& id) override { return s_->tray_host && s_->trays.count(id); }
    Result<void> set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) override {
        auto it = s_->trays.find(id);
        if (it == s_->trays.end()) return Error::msg(fmt::format("значок {} не найден", id));
        it->second.config.menu = menu;
        return ok();
    }
    void message_dialog(const MessageDialog& d, std::function<void()> done) override {
        s_->dialog_calls.push_back({"message", d.title, d.message});
        s_->next_answer();
        s_->post(std::move(done));
    }
    void confirm_dialog(const MessageDialog& d, std::function<void(bool)> done) override {
        s_->dialog_calls.push_back({"confirm", d.title, d.message});
        auto a = s_->next_answer();
        bool yes = a.is_boolean() && a.get<bool>();
        s_->post([done = std::move(done), yes] { done(yes); });
    }
    void pick_folder(const FolderDialog& d, std::function<void(std::optional<std::filesystem::path>)> done) override {
        s_->dialog_calls.push_back({"folder", d.title, d.default_path ? d.default_path->string() : std::string()});
        auto a = s_->next_answer();
        std::optional<std::filesystem::path> p;
        if (a.is_string()) p = a.get<std::string>();
        s_->post([done = std::move(done), p] { done(p); });
    }
    Result<void> open_url(const std::string& url) override {
        if (s_->open_fails) return Error::msg("no default handler for the address");
        return s_->opened.push_back("url:" + url), ok();
    }
    Result<void> open_path(const std::filesystem::path& p) override {
        return s_->opened.push_back("path:" + p.string()), ok();
    }
    Result<void> reveal(const std::filesystem::path& p) override {
        return s_->opened.push_back("reveal:" + p.string()), ok();
    }
    Result<void> restart(const std::vector<std::string>&) override {
        if (s_->restart_failure) return Error::msg(*s_->restart_failure);
        s_->restarted = true;
        quit(0);
        return ok();
    }

private:
    std::shared_ptr<State> s_;
};

}  // namespace

Harness::Harness() : s_(std::make_shared<State>()) {}
Harness::~Harness() = default;

std::unique_ptr<detail::Backend> Harness::backend() {
    handed_out_ = true;
    return std::make_unique<HeadlessBackend>(s_);
}

std::size_t Harness::pump() { return s_->pump(); }

bool Harness::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (s_->pump() == 0) {
            std::unique_lock lk(s_->m);
            s_->cv.wait_for(lk, std::chrono::milliseconds(5), [&] { return !s_->queue.empty(); });
        }
    }
    return true;
}

std::uint64_t Harness::post_message(const std::string& label, const std::string& raw) {
    auto id = s_->next_call++;
    auto page = s_->pages.find(label);
    if (page == s_->pages.end() || !s_->core) return id;
    auto gen = page->second.generation;
    std::weak_ptr<State> weak = s_;
    s_->core->handle_ipc(label, page->second.url, raw, [weak, label, gen, id](bool ok, nlohmann::ordered_json v) {
        auto s = weak.lock();
        if (!s) return;
        auto p = s->pages.find(label);
        // A reply to a page that has since reloaded is dropped.
        if (p == s->pages.end() || p->second.generation != gen) return;
        s->replies[id] = Reply{ok, std::move(v)};
        if (s->observer) s->observer(Output{label, id, s->replies[id], {}});
    });
    return id;
}

std::uint64_t Harness::invoke(const std::string& label, const std::string& cmd, nlohmann::ordered_json args) {
    auto page = s_->pages.find(label);
    std::string key;
    if (page != s_->pages.end() && origin_of(page->second.url) == kOrigin && s_->core) key = s_->core->key;
    nlohmann::ordered_json msg = {{"cmd", cmd}, {"args", std::move(args)}, {"key", key}};
    return post_message(label, msg.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<Reply> Harness::reply(std::uint64_t call) const {
    auto it = s_->replies.find(call);
    if (it == s_->replies.end()) return std::nullopt;
    return it->second;
}

std::optional<Reply> Harness::wait_reply(std::uint64_t call, std::chrono::milliseconds limit) {
    pump_until([&] { return s_->replies.count(call) > 0; }, limit);
    return reply(call);
}

std::vector<EventRecord> Harness::events(const std::string& label) const {
    auto it = s_->events.find(label);
    return it == s_->events.end() ? std::vector<EventRecord>{} : it->second;
}

bool Harness::navigate(const std::string& label, const std::string& url) {
    auto w = s_->windows.find(label);
    if (w != s_->windows.end() && w->second.config.on_navigation && !w->second.config.on_navigation(url)) return false;
    auto& p = s_->pages[label];
    p.url = url;
    ++p.generation;
    if (w != s_->windows.end()) {
        w->second.url = url;
        if (w->second.config.on_page_load) w->second.config.on_page_load(label, url);
    }
    return true;
}

bool Harness::request_new_window(const std::string& label, const std::string& url) {
    auto w = s_->windows.find(label);
    if (w == s_->windows.end() || !w->second.config.on_new_window) return false;
    return w->second.config.on_new_window(url);
}

void Harness::reload(const std::string& label) { ++s_->pages[label].generation; }

std::optional<WindowState> Harness::window(const std::string& label) const {
    auto it = s_->windows.find(label);
    if (it == s_->windows.end()) return std::nullopt;
    return it->second;
}

void Harness::set_monitor(std::optional<Monitor> m) { s_->monitor = m; }

void Harness::request_close(const std::string& label) {
    if (s_->core) (void)s_->core->request_close(label);
}

void Harness::resize(const std::string& label, PhysicalSize size) {
    auto it = s_->windows.find(label);
    if (it == s_->windows.end() || !s_->core) return;
    it->second.size = size;
    WindowEvent ev{WindowEvent::Kind::Resized, size};
    s_->core->window_event(label, ev);
}

void Harness::set_tray_host(bool shown) { s_->tray_host = shown; }

std::optional<TrayRecord> Harness::tray(const std::string& id) const {
    auto it = s_->trays.find(id);
    if (it == s_->trays.end()) return std::nullopt;
    return it->second;
}

void Harness::tray_click(const std::string& id, TrayEvent ev) {
    auto it = s_->trays.find(id);
    if (it != s_->trays.end() && it->second.config.on_icon) it->second.config.on_icon(ev);
}

void Harness::tray_menu(const std::string& id, const std::string& item) {
    auto it = s_->trays.find(id);
    if (it == s_->trays.end()) return;
    for (const auto& m : it->second.config.menu)
        if (m.id == item && it->second.config.on_menu) return it->second.config.on_menu(item);
}

void Harness::script_dialog(nlohmann::ordered_json answer) { s_->dialog_answers.push_back(std::move(answer)); }
std::vector<DialogCall> Harness::dialog_calls() const { return s_->dialog_calls; }
std::vector<std::string> Harness::opened() const { return s_->opened; }
void Harness::fail_to_open(bool fails) { s_->open_fails = fails; }

bool Harness::quit_called() const {
    std::lock_guard lk(s_->m);
    return s_->quit;
}
int Harness::exit_code() const {
    std::lock_guard lk(s_->m);
    return s_->code;
}
bool Harness::restart_called() const { return s_->restarted; }
void Harness::fail_restart(std::string reason) { s_->restart_failure = std::move(reason); }

bool Harness::post(std::function<void()> fn) { return s_->post(std::move(fn)); }
void Harness::set_observer(std::function<void(const Output&)> observer) { s_->observer = std::move(observer); }

int Harness::loop() {
    HeadlessBackend b(s_);
    return b.loop();
}

}  // namespace orv::shell::headless
