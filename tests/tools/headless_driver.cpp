#include "headless_driver.hpp"

#include <iostream>
#include <istream>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "shell/detail.hpp"

namespace orv::tools {

namespace {

using json = nlohmann::ordered_json;
using shell::headless::Harness;

json window_json(const shell::headless::WindowState& w) {
    return {{"visible", w.visible},     {"minimized", w.minimized}, {"maximized", w.maximized},
            {"focused", w.focused},     {"width", w.size.width},    {"height", w.size.height},
            {"url", w.url},             {"centred", w.centred},     {"region", w.region.has_value()},
            {"icon", w.has_icon}};
}

// Answers a driver: command at once; false for an unknown one.
// A member of the right type, else the fallback (input lines are never trusted to be well-formed).
template <class T>
T member(const json& j, const char* k, T fallback) {
    if (!j.is_object()) return fallback;
    auto it = j.find(k);
    if (it == j.end()) return fallback;
    if constexpr (std::is_same_v<T, json>) return *it;
    else if constexpr (std::is_same_v<T, bool>) return it->is_boolean() ? it->get<bool>() : fallback;
    else return it->is_string() ? it->get<std::string>() : fallback;
}

bool driver_command(Harness& h, shell::AppHandle& app, const std::string& cmd, const json& args, json& value) {
    auto str = [&](const char* k, const char* d = "") { return member<std::string>(args, k, d); };
    if (cmd == "driver:close") h.request_close(str("window", "main"));
    else if (cmd == "driver:reload") h.reload(str("window", "main"));
    else if (cmd == "driver:tray_menu") h.tray_menu(str("id"), str("item"));
    else if (cmd == "driver:dialog") h.script_dialog(member<json>(args, "answer", json()));
    else if (cmd == "driver:tray_host") h.set_tray_host(member<bool>(args, "shown", true));
    else if (cmd == "driver:tray_click") {
        shell::TrayEvent ev;
        auto b = str("button", "left");
        ev.button = b == "right" ? shell::TrayEvent::Button::Right
                    : b == "middle" ? shell::TrayEvent::Button::Middle : shell::TrayEvent::Button::Left;
        ev.kind = str("kind", "click") == "double" ? shell::TrayEvent::Kind::DoubleClick : shell::TrayEvent::Kind::Click;
        ev.up = member<bool>(args, "up", true);
        h.tray_click(str("id"), ev);
    } else if (cmd == "driver:state") {
        json windows = json::object();
        for (const auto& w : app.windows())
            if (auto st = h.window(w.label())) windows[w.label()] = window_json(*st);
        json trays = json::object();
        auto tray_id = str("tray", "orvellin");
        if (auto t = h.tray(tray_id)) {
            json menu = json::array();
            for (const auto& m : t->config.menu) menu.push_back({{"id", m.id}, {"label", m.label}});
            trays[tray_id] = {{"tooltip", t->config.tooltip}, {"menu", menu}, {"shown", app.tray_exists(tray_id)}};
        }
        json dialogs = json::array();
        for (const auto& d : h.dialog_calls()) dialogs.push_back({{"kind", d.kind}, {"title", d.title}, {"message", d.message}});
        value = {{"windows", windows}, {"trays", trays}, {"dialogs", dialogs}, {"opened", h.opened()}};
        return true;
    } else {
        return false;
    }
    value = nullptr;
    return true;
}

}  // namespace

int run_headless_driver(shell::Builder builder, Harness& h, std::istream& in, std::ostream& out) {
    std::mutex out_m;
    auto write = [&](const json& j) {
        std::lock_guard lk(out_m);
        out << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
    };

    auto built = builder.build(h.backend());
    if (!built.ok()) {
        write({{"exit", 1}, {"error", error_text(built.error())}});
        return 1;
    }
    shell::AppHandle app = *built;
    // Call ids of the driver's own numbering mapped back to the ids the input gave.
    struct Pending {
        json id;
        std::string window;
    };
    std::map<std::uint64_t, Pending> pending;
    bool input_done = false;
    auto maybe_finish = [&] {
        if (input_done && pending.empty()) app.exit(0);
    };
    h.set_observer([&](const shell::headless::Output& o) {
        if (o.call) {
            auto it = pending.find(*o.call);
            if (it == pending.end()) return;
            json line = {{"id", it->second.id}, {"ok", o.reply.ok}};
            line[o.reply.ok ? "value" : "error"] = o.reply.value;
            pending.erase(it);
            write(line);
            maybe_finish();
        } else {
            write({{"event", o.event.event}, {"window", o.window}, {"payload", o.event.payload}});
        }
    });

    auto started = app.core().start();
    if (!started.ok()) {
        write({{"exit", 1}, {"error", error_text(started.error())}});
        return 1;
    }

    // The input thread may outlive the loop (see the end); once the loop has ended it never touches the
    // harness again, and it only ever reaches the loop through this gate.
    struct Gate {
        std::mutex m;
        bool open = true;
    };
    auto gate = std::make_shared<Gate>();
    auto post = [gate, &h](std::function<void()> fn) {
        std::lock_guard lk(gate->m);
        return gate->open && h.post(std::move(fn));
    };

    std::thread reader([&in, post, &h, &app, &pending, &write, &input_done, &maybe_finish] {
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            bool posted = post([&, line] {
                auto msg = json::parse(line, nullptr, false);
                // The driver's own answer lines queue behind the replies of earlier calls, so output keeps input order.
                if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
                    h.post([&, line] { write({{"id", nullptr}, {"ok", false}, {"error", "строка не является командой: " + line}}); });
                    return;
                }
                json id = member<json>(msg, "id", json());
                std::string cmd = msg["cmd"];
                json args = member<json>(msg, "args", json::object());
                if (cmd.rfind("driver:", 0) == 0) {
                    // Acts now, in input order; only its answer line queues.
                    if (cmd == "driver:reload" || cmd == "driver:close") {
                        // That page never gets the answers still on their way.
                        auto w = member<std::string>(args, "window", "main");
                        for (auto it = pending.begin(); it != pending.end();) {
                            if (it->second.window != w) {
                                ++it;
                                continue;
                            }
                            h.post([&, line = json{{"id", it->second.id}, {"dropped", true}}] { write(line); });
                            it = pending.erase(it);
                        }
                    }
                    json value;
                    bool known = driver_command(h, app, cmd, args, value);
                    json r = {{"id", id}, {"ok", known}};
                    r[known ? "value" : "error"] = known ? value : json("неизвестная команда драйвера: " + cmd);
                    h.post([&, r] { write(r); });
                    return;
                }
                // Answers always arrive later, through the main thread's queue.
                auto window = member<std::string>(msg, "window", "main");
                pending[h.invoke(window, cmd, args)] = Pending{id, window};
            });
            if (!posted) return;
        }
        // Twice deferred: behind the driver's own answers queued by the last lines.
        post([&] {
            h.post([&] {
                input_done = true;
                maybe_finish();
            });
        });
    });

    int code = h.loop();
    {
        std::lock_guard lk(gate->m);
        gate->open = false;
    }
    write({{"exit", code}});
    // The caller's stream goes away when we return, so the thread must have stopped reading it: it
    // runs to the end of the input posting nothing. Only the process's standard input may stay
    // open after the program ended by itself; that thread is left waiting (the driver's main ends
    // the process at once).
    if (&in == &std::cin && !input_done) reader.detach();
    else reader.join();
    return code;
}

}  // namespace orv::tools
