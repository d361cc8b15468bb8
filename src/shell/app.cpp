#include "shell/app.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "core/hex.hpp"
#include "core/log.hpp"
#include "shell/detail.hpp"
#include "shell/single_instance.hpp"

namespace orv::shell {

namespace {
constexpr std::string_view kTarget = "orvellin_launcher_lib::shell";

Error gone(const std::string& label) { return Error::msg(fmt::format("окно {} не найдено", label)); }
}  // namespace

void fatal_build_failure(const Error& e) {
    // Logging has not started yet: standard error is the only place this can go.
    std::fprintf(stderr, "не удалось запустить приложение: %s\n", error_text(e).c_str());
}

std::string make_invoke_key() {
    unsigned char buf[32];
    std::size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = getrandom(buf + got, sizeof buf - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without a random source the bridge cannot be protected: a fatal fault.
            std::fprintf(stderr, "getrandom: %s\n", std::strerror(errno));
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    return to_hex(buf);
}

AppHandle Invoke::app() const { return AppHandle(core_); }

namespace detail {

Result<void> Backend::restart(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    return Error::msg(std::string("не удалось перезапустить лаунчер: ") + std::strerror(errno));
}

AppCore::AppCore(AppContext c) : ctx(std::move(c)), key(make_invoke_key()) {}
AppCore::~AppCore() = default;

Result<void> AppCore::open() {
    ORV_CHECK(backend->init(*this));
    for (const auto& w : ctx.windows) ORV_CHECK(create_window_on_main(w));
    return ok();
}

Result<void> AppCore::run_setup() {
    AppHandle app(shared_from_this());
    for (auto& e : extensions)
        if (e.setup) e.setup(app);
    if (setup_hook) ORV_CHECK(setup_hook(app));
    return ok();
}

Result<void> AppCore::start() {
    ORV_CHECK(open());
    return run_setup();
}

int AppCore::run() {
    if (auto r = open(); !r.ok()) {
        fatal_build_failure(r.error());
        return kBuildFailedExit;
    }
    if (auto r = run_setup(); !r.ok()) {
        // The framework's fatal setup-failure report.
        std::fprintf(stderr, "ошибка запуска приложения: %s\n", error_text(r.error()).c_str());
        log::flush();
        return 1;
    }
    return backend->loop();
}

Result<std::shared_ptr<WindowImpl>> AppCore::create_window_on_main(const WindowConfig& cfg) {
    {
        std::lock_guard lk(m_);
        if (cfg.label.empty() || windows_.count(cfg.label))
            return Error::msg(fmt::format("окно {} уже существует", cfg.label));
    }
    ORV_TRY(auto impl, backend->create_window(cfg));
    if (!adopt_window(cfg, impl)) return Error::msg(fmt::format("окно {} уже существует", cfg.label));
    return impl;
}

bool AppCore::adopt_window(const WindowConfig& cfg, std::shared_ptr<WindowImpl> impl) {
    std::lock_guard lk(m_);
    return windows_.emplace(cfg.label, WinEntry{std::move(impl), cfg, {}, {}}).second;
}

std::shared_ptr<WindowImpl> AppCore::find_window(const std::string& label) {
    std::lock_guard lk(m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.impl;
}

const WindowConfig* AppCore::window_config(const std::string& label) {
    std::lock_guard lk(m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second.cfg;
}

std::vector<std::string> AppCore::window_labels() {
    std::lock_guard lk(m_);
    std::vector<std::string> out;
    for (const auto& [l, e] : windows_) out.push_back(l);
    return out;
}

void AppCore::add_listener(const std::string& label, std::function<void(WindowEvent&)> l) {
    std::lock_guard lk(m_);
    auto it = windows_.find(label);
    if (it != windows_.end()) it->second.listeners.push_back(std::move(l));
}

void AppCore::add_destroy_waiter(const std::string& label, std::function<void()> done) {
    {
        std::lock_guard lk(m_);
        auto it = windows_.find(label);
        if (it != windows_.end()) {
            it->second.on_destroyed.push_back(std::move(done));
            return;
        }
    }
    done();
}

void AppCore::window_event(const std::string& label, WindowEvent& ev) {
    std::vector<std::function<void(WindowEvent&)>> ls;
    {
        std::lock_guard lk(m_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        ls = it->second.listeners;
    }
    for (auto& l : ls) l(ev);
}

void AppCore::window_destroyed(const std::string& label) {
    WinEntry e;
    bool last = false;
    {
        std::lock_guard lk(m_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        e = std::move(it->second);
        windows_.erase(it);
        last = windows_.empty();
    }
    WindowEvent ev{WindowEvent::Kind::Destroyed, {}};
    for (auto& l : e.listeners) l(ev);
    for (auto& d : e.on_destroyed) d();
    // Closing the last window ends the loop.
    if (last) backend->quit(0);
}

Result<void> AppCore::request_close(const std::string& label) {
    auto w = find_window(label);
    if (!w) return gone(label);
    WindowEvent ev{WindowEvent::Kind::CloseRequested, {}};
    window_event(label, ev);
    if (ev.prevented) return ok();
    return w->destroy();
}

void AppCore::handle_ipc(const std::string& label, const std::string& page_url, const std::string& raw,
                         std::function<void(bool, nlohmann::ordered_json)> deliver) {
    // Every answer, refusals included, goes through the queue, so a page sees them in one order.
    std::weak_ptr<AppCore> weak = weak_from_this();
    auto reply = [weak, deliver](bool ok, nlohmann::ordered_json v) {
        auto self = weak.lock();
        if (!self) return;
        self->backend->post([deliver, ok, v = std::move(v)]() mutable { deliver(ok, std::move(v)); });
    };
    auto msg = nlohmann::ordered_json::parse(raw, nullptr, false);
    auto refuse = [&](std::string_view why) {
        log::warn(kTarget, "call refused", {log::field("window", label), log::field("reason", why)});
        reply(false, texts::refused_call());
    };
    if (msg.is_discarded() || !msg.is_object()) return refuse("malformed message");
    auto k = msg.find("key");
    // Only the app's own top-level pages know the key; anything else is refused before routing.
    if (k == msg.end() || !k->is_string() || k->get<std::string>() != key) return refuse("invoke key");
    if (origin_of(page_url) != backend->app_origin()) return refuse("origin");
    const Capability* cap = ctx.capability_for(label);
    if (!cap) return refuse("no capability");
    auto c = msg.find("cmd");
    if (c == msg.end() || !c->is_string()) return refuse("no command name");
    std::string cmd = c->get<std::string>();
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
        if (!a->is_object()) {
            reply(false, fmt::format("неверные аргументы команды {}: ожидается объект", cmd));
            return;
        }
        args = *a;
    }

    Resolver r(cmd, reply);
    Invoke inv(cmd, std::move(args), label, r, shared_from_this());

    constexpr std::string_view kPlugin = "plugin:";
    if (cmd.compare(0, kPlugin.size(), kPlugin) == 0) {
        if (!cap->allows(cmd)) {
            r.reject(texts::not_allowed(cmd, label));
            return;
        }
        auto bar = cmd.find('|', kPlugin.size());
        std::string ext = bar == std::string::npos ? std::string() : cmd.substr(kPlugin.size(), bar - kPlugin.size());
        for (auto& e : extensions)
            if (e.name == ext && e.handler && e.handler(inv)) return;
        r.reject(texts::not_found(cmd));
        return;
    }
    if (!handler || !handler(inv)) r.reject(texts::not_found(cmd));
}

std::string AppCore::page_script() const {
    std::string s = bridge_script(key);
    for (const auto& e : extensions)
        if (!e.page_script.empty()) s += "\n" + e.page_script;
    return s;
}

bool AppCore::manage(std::type_index t, std::shared_ptr<void> v) {
    std::lock_guard lk(m_);
    return states_.emplace(t, std::move(v)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index t) {
    std::lock_guard lk(m_);
    auto it = states_.find(t);
    return it == states_.end() ? nullptr : it->second;
}

void AppCore::set_scope_dir(const std::string& name, std::filesystem::path dir) {
    std::lock_guard lk(m_);
    scope_dirs_[name] = std::move(dir);
}

std::optional<std::filesystem::path> AppCore::scope_dir(const std::string& name) {
    std::lock_guard lk(m_);
    auto it = scope_dirs_.find(name);
    if (it == scope_dirs_.end()) return std::nullopt;
    return it->second;
}

void AppCore::add_exit_hook(std::function<void()> h) {
    std::lock_guard lk(m_);
    exit_hooks_.push_back(std::move(h));
}

void AppCore::run_exit_hooks() {
    std::vector<std::function<void()>> hs;
    {
        std::lock_guard lk(m_);
        hs.swap(exit_hooks_);
    }
    for (auto& h : hs) h();
    log::flush();
}

}  // namespace detail

// ---- Window

namespace {
template <class F>
auto with_window(const std::shared_ptr<detail::AppCore>& core, const std::string& label, F f)
    -> std::invoke_result_t<F, detail::WindowImpl&> {
    if (!core) return gone(label);
    return core->on_main([core, label, f]() -> std::invoke_result_t<F, detail::WindowImpl&> {
        auto w = core->find_window(label);
        if (!w) return gone(label);
        return f(*w);
    });
}
}  // namespace

Result<void> Window::show() const { return with_window(core_, label_, [](auto& w) { return w.show(); }); }
Result<void> Window::hide() const { return with_window(core_, label_, [](auto& w) { return w.hide(); }); }
Result<void> Window::close() const {
    auto core = core_;
    auto label = label_;
    return with_window(core_, label_, [core, label](detail::WindowImpl&) { return core->request_close(label); });
}
Result<void> Window::destroy() const { return with_window(core_, label_, [](auto& w) { return w.destroy(); }); }
Result<void> Window::minimize() const { return with_window(core_, label_, [](auto& w) { return w.minimize(); }); }
Result<void> Window::unminimize() const { return with_window(core_, label_, [](auto& w) { return w.unminimize(); }); }
Result<void> Window::maximize() const {
    auto core = core_;
    auto label = label_;
    return with_window(core_, label_, [core, label](detail::WindowImpl& w) -> Result<void> {
        auto cfg = core->window_config(label);
        if (cfg && !cfg->maximizable) return ok();  // declared not maximizable
        return w.maximize();
    });
}
Result<void> Window::unmaximize() const { return with_window(core_, label_, [](auto& w) { return w.unmaximize(); }); }
Result<void> Window::set_focus() const { return with_window(core_, label_, [](auto& w) { return w.focus(); }); }
Result<bool> Window::is_maximized() const {
    return with_window(core_, label_, [](auto& w) -> Result<bool> { return w.is_maximized(); });
}
Result<bool> Window::is_minimized() const {
    return with_window(core_, label_, [](auto& w) -> Result<bool> { return w.is_minimized(); });
}
Result<bool> Window::is_visible() const {
    return with_window(core_, label_, [](auto& w) -> Result<bool> { return w.is_visible(); });
}
Result<PhysicalSize> Window::inner_size() const {
    return with_window(core_, label_, [](auto& w) -> Result<PhysicalSize> { return w.inner_size(); });
}
Result<void> Window::set_size(int lw, int lh) const {
    return with_window(core_, label_, [lw, lh](auto& w) { return w.set_size(lw, lh); });
}
Result<void> Window::center() const { return with_window(core_, label_, [](auto& w) { return w.center(); }); }
Result<std::optional<Monitor>> Window::current_monitor() const {
    return with_window(core_, label_, [](auto& w) -> Result<std::optional<Monitor>> { return w.monitor(); });
}
Result<double> Window::scale_factor() const {
    return with_window(core_, label_, [](auto& w) -> Result<double> {
        auto m = w.monitor();
        return m ? m->scale : 1.0;
    });
}
Result<void> Window::set_icon(const Icon& icon) const {
    return with_window(core_, label_, [icon](auto& w) { return w.set_icon(icon); });
}
Result<void> Window::set_rounded_region(std::optional<PhysicalSize> size, int ew, int eh) const {
    return with_window(core_, label_, [size, ew, eh](auto& w) { return w.set_region(size, ew, eh); });
}
Result<void> Window::start_dragging() const {
    return with_window(core_, label_, [](auto& w) { return w.start_dragging(); });
}
Result<void> Window::request_user_attention(bool critical) const {
    return with_window(core_, label_, [critical](auto& w) { return w.request_attention(critical); });
}
Result<std::string> Window::title() const {
    return with_window(core_, label_, [](auto& w) -> Result<std::string> { return w.title(); });
}
Result<void> Window::set_title(const std::string& title) const {
    return with_window(core_, label_, [title](auto& w) { return w.set_title(title); });
}
Result<std::string> Window::url() const {
    return with_window(core_, label_, [](auto& w) -> Result<std::string> { return w.url(); });
}
void Window::on_event(std::function<void(WindowEvent&)> listener) const {
    if (core_) core_->add_listener(label_, std::move(listener));
}
void Window::when_destroyed(std::function<void()> done) const {
    if (!core_) return done();
    auto core = core_;
    auto label = label_;
    // Registered on the main thread so it cannot race with the destruction it waits for.
    auto fn = std::make_shared<std::function<void()>>(std::move(done));
    if (!core->backend->post([core, label, fn] { core->add_destroy_waiter(label, std::move(*fn)); })) (*fn)();
}

// ---- AppHandle

const AppContext& AppHandle::context() const { return core_->ctx; }
const std::string& AppHandle::invoke_key() const { return core_->key; }
bool AppHandle::run_on_main(std::function<void()> fn) const {
    if (core_->backend->is_main_thread()) {
        fn();
        return true;
    }
    return core_->backend->post(std::move(fn));
}
bool AppHandle::on_main_thread() const { return core_->backend->is_main_thread(); }
bool AppHandle::manage_any(std::type_index t, std::shared_ptr<void> v) const { return core_->manage(t, std::move(v)); }
std::shared_ptr<void> AppHandle::state_any(std::type_index t) const { return core_->state(t); }

std::optional<Window> AppHandle::get_window(const std::string& label) const {
    if (!core_->find_window(label)) return std::nullopt;
    return Window(core_, label);
}
std::vector<Window> AppHandle::windows() const {
    std::vector<Window> out;
    for (auto& l : core_->window_labels()) out.emplace_back(core_, l);
    return out;
}
Result<Window> AppHandle::create_window(WindowConfig config) const {
    auto core = core_;
    return core_->on_main([core, config]() -> Result<Window> {
        ORV_CHECK(core->create_window_on_main(config));
        return Window(core, config.label);
    });
}

void AppHandle::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
    auto core = core_;
    core->backend->post([core, event, payload] {
        for (auto& l : core->window_labels())
            if (auto w = core->find_window(l)) w->emit(event, payload);
    });
}
void AppHandle::emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) const {
    auto core = core_;
    core->backend->post([core, label, event, payload] {
        if (auto w = core->find_window(label)) w->emit(event, payload);
    });
}

Result<void> AppHandle::create_tray(TrayConfig config) const {
    auto core = core_;
    return core_->on_main([core, config]() -> Result<void> { return core->backend->create_tray(config); });
}
bool AppHandle::tray_exists(const std::string& id) const {
    auto core = core_;
    auto r = core_->on_main([core, id]() -> Result<bool> { return core->backend->tray_exists(id); });
    return r.ok() && *r;
}
Result<void> AppHandle::set_tray_menu(const std::string& id, std::vector<MenuItem> menu) const {
    auto core = core_;
    return core_->on_main([core, id, menu]() -> Result<void> { return core->backend->set_tray_menu(id, menu); });
}

void AppHandle::message_dialog(MessageDialog d, std::function<void()> done) const {
    auto core = core_;
    run_on_main([core, d, done]() mutable { core->backend->message_dialog(d, std::move(done)); });
}
void AppHandle::confirm_dialog(MessageDialog d, std::function<void(bool)> done) const {
    auto core = core_;
    run_on_main([core, d, done]() mutable { core->backend->confirm_dialog(d, std::move(done)); });
}
void AppHandle::pick_folder(FolderDialog d, std::function<void(std::optional<std::filesystem::path>)> done) const {
    auto core = core_;
    run_on_main([core, d, done]() mutable { core->backend->pick_folder(d, std::move(done)); });
}

Result<void> AppHandle::open_url(const std::string& url) const {
    auto core = core_;
    return core_->on_main([core, url]() -> Result<void> { return core->backend->open_url(url); });
}
Result<void> AppHandle::open_path(const std::filesystem::path& path) const {
    auto core = core_;
    return core_->on_main([core, path]() -> Result<void> { return core->backend->open_path(path); });
}
Result<void> AppHandle::reveal_in_folder(const std::filesystem::path& path) const {
    auto core = core_;
    return core_->on_main([core, path]() -> Result<void> { return core->backend->reveal(path); });
}
void AppHandle::set_scope_dir(const std::string& name, std::filesystem::path dir) const {
    core_->set_scope_dir(name, std::move(dir));
}

void AppHandle::exit(int code) const {
    core_->run_exit_hooks();
    core_->backend->quit(code);
}

void AppHandle::hand_over() const {
    core_->run_exit_hooks();
    // The lock goes first, or the new process would hand over to this dying one.
    if (core_->instance) core_->instance->release();
}

const std::vector<std::string>& AppHandle::args() const { return core_->argv; }

Result<void> AppHandle::restart() const {
    hand_over();
    std::vector<std::string> argv = core_->argv;
    if (argv.empty()) argv.push_back("/proc/self/exe");
    auto restarted = core_->backend->restart(argv);
    if (restarted.ok()) return restarted;
    log::error(kTarget, "restart failed", {log::field("error", restarted.error())});
    take_back();
    return restarted;
}

void AppHandle::take_back() const {
    // This process goes on: it must own the lock again, so that a later start still finds it.
    if (!core_->instance) return;
    auto again = core_->instance->retake();
    if (!again.ok())
        log::warn(kTarget, "single instance not taken back", {log::field("error", again.error())});
    else if (!*again)
        log::warn(kTarget, "single instance taken by another start meanwhile");
}

void AppHandle::on_exit(std::function<void()> hook) const { core_->add_exit_hook(std::move(hook)); }

// ---- Builder

Builder::Builder(AppContext context) : core_(std::make_shared<detail::AppCore>(std::move(context))) {
    core_->extensions.push_back(detail::window_extension());
    core_->extensions.push_back(detail::app_extension());
}

Builder& Builder::single_instance(SingleInstanceOptions options) {
    core_->single_instance = std::move(options);
    return *this;
}
Builder& Builder::dialogs() {
    core_->extensions.push_back(detail::dialog_extension());
    return *this;
}
Builder& Builder::opener() {
    core_->extensions.push_back(detail::opener_extension());
    return *this;
}
Builder& Builder::process() {
    core_->extensions.push_back(detail::process_extension());
    return *this;
}
Builder& Builder::extension(Extension ext) {
    core_->extensions.push_back(std::move(ext));
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    core_->handler = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    core_->setup_hook = std::move(hook);
    return *this;
}
Builder& Builder::args(std::vector<std::string> argv) {
    core_->argv = std::move(argv);
    return *this;
}
const AppContext& Builder::context() const { return core_->ctx; }
const std::string& Builder::invoke_key() const { return core_->key; }

Result<AppHandle> Builder::build(std::unique_ptr<detail::Backend> backend) {
    core_->backend = std::move(backend);
    return AppHandle(core_);
}

int Builder::run(std::unique_ptr<detail::Backend> backend) {
    if (!backend) {
        fatal_build_failure(Error::msg("нет оконной системы"));
        return kBuildFailedExit;
    }
    core_->backend = std::move(backend);
    if (core_->single_instance) {
        auto r = SingleInstance::acquire(core_->single_instance->dir, core_->ctx.identifier, core_->argv);
        if (!r.ok()) {
            // Without the lock the program still runs; a second start may then open a second window.
            log::warn(kTarget, "single instance unavailable", {log::field("error", r.error())});
        } else if (!*r) {
            return 0;  // handed over to the running one
        } else {
            auto core = core_;
            core_->instance = std::move(*r);
            core_->instance->serve([core](std::vector<std::string> args, std::string cwd) {
                core->backend->post([core, args = std::move(args), cwd = std::move(cwd)]() mutable {
                    AppHandle app(core);
                    if (core->single_instance->on_second)
                        core->single_instance->on_second(app, std::move(args), std::move(cwd));
                });
            });
        }
    }
    return core_->run();
}

}  // namespace orv::shell
