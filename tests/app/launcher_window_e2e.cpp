// The real launcher on the X display: its main window's size and place, and the hand-over of a second start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "support/sni_watcher.hpp"
#include "support/temp_dir.hpp"
#include "tools/child_process.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the first start of the web process can be slow on a loaded machine.
constexpr auto kWait = 90s;

bool wait_until(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class XScreen {
public:
    XScreen() : d_(XOpenDisplay(nullptr)) {
        // A window may go away while it is looked at: that is no reason to end the test.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    }
    ~XScreen() {
        if (d_) XCloseDisplay(d_);
    }
    ::Display* get() const { return d_; }
    Window root() const { return DefaultRootWindow(d_); }
    int width() const { return DisplayWidth(d_, DefaultScreen(d_)); }
    int height() const { return DisplayHeight(d_, DefaultScreen(d_)); }

    // Top-level windows, bottom of the stack first.
    std::vector<Window> stack() const {
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(d_, root(), &r, &parent, &kids, &n)) out.assign(kids, kids + n);
        if (kids) XFree(kids);
        return out;
    }

    std::optional<long> pid_of(Window w) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom pid = XInternAtom(d_, "_NET_WM_PID", False);
        std::optional<long> out;
        if (XGetWindowProperty(d_, w, pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            out = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return out;
    }

    std::string name_of(Window w) const {
        char* name = nullptr;
        std::string out;
        if (XFetchName(d_, w, &name) && name) out = name;
        if (name) XFree(name);
        return out;
    }

    std::optional<Geometry> viewable_geometry(Window w) const {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d_, w, root(), 0, 0, &x, &y, &child);
        return Geometry{x, y, a.width, a.height};
    }

    // The shown window titled `title` that process `pid` owns.
    std::optional<Window> shown_window(long pid, const std::string& title) const {
        for (Window w : stack())
            if (pid_of(w) == pid && name_of(w) == title && viewable_geometry(w)) return w;
        return std::nullopt;
    }

    // True when `upper` is above `lower` in the stack.
    bool above(Window upper, Window lower) const {
        auto s = stack();
        auto u = std::find(s.begin(), s.end(), upper), l = std::find(s.begin(), s.end(), lower);
        return u != s.end() && l != s.end() && u > l;
    }

private:
    ::Display* d_;
};

class LauncherWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        ASSERT_NE(x.get(), nullptr) << "the display cannot be opened";
        fs::create_directories(home);
        fs::create_directories(tmp.path / "run");
        // The single-instance lock lives here: per test, since tests run side by side.
        fs::permissions(tmp.path / "run", fs::perms::owner_all);
        vars = {{"HOME", home.string()},
                {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_CACHE_HOME", (home / ".cache").string()},
                {"XDG_RUNTIME_DIR", (tmp.path / "run").string()},
                {"ORVELLIN_CATALOG_URL", "http://127.0.0.1:1/catalog.json"}};
        for (const char* keep : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "LANG", "ASAN_OPTIONS",
                                 "UBSAN_OPTIONS"})
            if (const char* v = std::getenv(keep)) vars[keep] = v;
    }

    orv::testing::TempDir tmp{"orv-launcher-e2e"};
    fs::path home = tmp.path / "home";
    std::map<std::string, std::string> vars;
    XScreen x;
};

TEST_F(LauncherWindow, OpensCentredAtItsSizeAndComesForwardOnASecondStart) {
    orv::testing::RunningChild first({ORV_LAUNCHER}, orv::testing::env_lines(vars), (tmp.path / "first.log").string());
    std::optional<Window> win;
    ASSERT_TRUE(wait_until([&] {
        win = x.shown_window(first.pid(), "Orvellin");
        return win.has_value() || !first.running();
    }) && win) << "no window; output:\n" << orv::testing::slurp(tmp.path / "first.log");

    // The screen's size in logical pixels (the display runs at scale 1) decides the size.
    const bool big = x.width() >= 1280 && x.height() >= 800;
    const Geometry want{(x.width() - (big ? 1280 : 1100)) / 2, (x.height() - (big ? 800 : 700)) / 2, big ? 1280 : 1100,
                        big ? 800 : 700};
    Geometry g;
    EXPECT_TRUE(wait_until([&] {
        g = x.viewable_geometry(*win).value_or(Geometry{});
        return g.x == want.x && g.y == want.y && g.width == want.width && g.height == want.height;
    })) << "window at " << g.x << "," << g.y << " " << g.width << "x" << g.height << "; expected " << want.x << ","
        << want.y << " " << want.width << "x" << want.height;

    // Another window covers it; a second start must bring it forward.
    Window cover = XCreateSimpleWindow(x.get(), x.root(), want.x, want.y, static_cast<unsigned>(want.width),
                                       static_cast<unsigned>(want.height), 0, 0, 0);
    XMapRaised(x.get(), cover);
    XSync(x.get(), False);
    ASSERT_TRUE(wait_until([&] { return x.above(cover, *win); }));

    auto second = orv::testing::run_child({ORV_LAUNCHER, "--second"}, orv::testing::env_lines(vars));
    EXPECT_TRUE(second.exited_with(0)) << "status " << second.status << "\n" << second.err;
    EXPECT_TRUE(wait_until([&] { return x.above(*win, cover); })) << "the running window stayed behind";
    EXPECT_TRUE(first.running()) << "the first launcher ended";
    EXPECT_TRUE(x.viewable_geometry(*win).has_value());

    XDestroyWindow(x.get(), cover);
    XSync(x.get(), False);
}

// A session bus of the test's own, so that no other test's tray watcher is seen (or competes).
// GTestDBus unsets DISPLAY; the display stays ours.
struct PrivateBus {
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    PrivateBus() {
        g_test_dbus_up(bus);
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~PrivateBus() {
        g_test_dbus_down(bus);
        g_object_unref(bus);
        setenv("DISPLAY", display.c_str(), 1);
    }
    std::string address() const { return g_test_dbus_get_bus_address(bus); }
};

void send_close(XScreen& x, Window win) {
    // What a window manager sends when the player closes the window.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.get(), win, False, NoEventMask, &ev);
    XSync(x.get(), False);
}

TEST_F(LauncherWindow, ACloseHidesToTheTrayWhoseIconBringsItBackAndQuits) {
    PrivateBus bus;
    vars["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    orv::testing::SniWatcher watcher;
    ASSERT_TRUE(watcher.owned) << "the watcher's name is taken";
    orv::testing::RunningChild launcher({ORV_LAUNCHER}, orv::testing::env_lines(vars), (tmp.path / "tray.log").string());
    std::optional<Window> win;
    ASSERT_TRUE(wait_until([&] {
        orv::testing::spin_until([] { return false; }, 1);
        win = x.shown_window(launcher.pid(), "Orvellin");
        return (win.has_value() && !watcher.item.empty()) || !launcher.running();
    }) && win) << "no window or no tray item; output:\n" << orv::testing::slurp(tmp.path / "tray.log");
    // The watcher records the item before its reply (sent from this process's main context) reaches
    // the launcher, which counts the tray as there only then: turn the context for a second.
    orv::testing::spin_until([] { return false; }, 200);

    send_close(x, *win);
    EXPECT_TRUE(wait_until([&] { return !x.viewable_geometry(*win); })) << "the window stayed";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(launcher.running()) << "the launcher ended instead of going to the tray";

    // A left click on the icon.
    GVariant* r = watcher.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 1, 1));
    if (r) g_variant_unref(r);
    EXPECT_TRUE(wait_until([&] { return x.viewable_geometry(*win).has_value(); })) << "Activate did not show it";

    // The menu's second item quits with code 0.
    r = watcher.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    EXPECT_TRUE(wait_until([&] { return !launcher.running(); })) << "quit did not end it";
    const int status = launcher.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(LauncherWindow, WithoutATrayHostACloseEndsTheProgram) {
    // close_to_tray is on by default, but no watcher runs on this bus: hiding would lose the window.
    PrivateBus bus;
    vars["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    orv::testing::RunningChild launcher({ORV_LAUNCHER}, orv::testing::env_lines(vars), (tmp.path / "close.log").string());
    std::optional<Window> win;
    ASSERT_TRUE(wait_until([&] {
        win = x.shown_window(launcher.pid(), "Orvellin");
        return win.has_value() || !launcher.running();
    }) && win) << "no window; output:\n" << orv::testing::slurp(tmp.path / "close.log");
    send_close(x, *win);
    EXPECT_TRUE(wait_until([&] { return !launcher.running(); }))
        << "still running; output:\n" << orv::testing::slurp(tmp.path / "close.log");
    const int status = launcher.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
