// Start-up benchmark: from process start to the page's first paint and to the first screen shown,
// for the launcher and for a bare WebKitGTK window with one static page; the median of five starts.
// Runs on an X display (bench/startup_bench.sh starts a private Xvfb). Not a test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Rgb {
    int r, g, b;
};
bool near(Rgb a, Rgb b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// The page background (#16171D) marks the first paint; the brass of the wordmark (#C9A86A) marks the
// first screen. Both programs centre a 1280 x 800 window with the wordmark just above its middle.
constexpr Rgb kPageBg{22, 23, 29};
constexpr Rgb kBrass{201, 168, 106};

struct Sample {
    double paint_ms = -1, screen_ms = -1;
};

std::optional<Sample> one_start(Display* dpy, const std::string& binary, int n) {
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    const int rx = sw / 2 - 160, ry = sh / 2 - 80, rw = 320, rh = 110;
    const fs::path home = fs::temp_directory_path() / ("orv-startup-" + std::to_string(getpid()) + "-" + std::to_string(n));
    fs::remove_all(home);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);

    const auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("ORVELLIN_CATALOG_URL", "http://127.0.0.1:1/catalog.json", 1);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return std::nullopt;

    Sample s;
    const auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    while (ms() < 30000 && s.screen_ms < 0) {
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), rx, ry, rw, rh, AllPlanes, ZPixmap);
        if (img) {
            bool bg = false, brass = false;
            for (int y = 0; y < rh && !brass; y += 2)
                for (int x = 0; x < rw && !brass; x += 1) {
                    unsigned long p = XGetPixel(img, x, y);
                    Rgb c{int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
                    bg = bg || near(c, kPageBg, 4);
                    brass = near(c, kBrass, 40);
                }
            XDestroyImage(img);
            const double now = ms();
            if ((bg || brass) && s.paint_ms < 0) s.paint_ms = now;
            if (brass) s.screen_ms = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // The screen must be clear before the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove_all(home);
    if (s.screen_ms < 0) return std::nullopt;
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LAUNCHER BARE_WEBVIEW\n", argv[0]);
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    std::printf("%-14s %18s %18s\n", "program", "first paint, ms", "first screen, ms");
    int rc = 0;
    for (int i = 1; i <= 2; ++i) {
        std::vector<double> paint, screen;
        for (int n = 0; n < 5; ++n) {
            auto s = one_start(dpy, argv[i], n);
            if (!s) {
                std::fprintf(stderr, "%s: no first screen within 30 s\n", argv[i]);
                rc = 1;
                break;
            }
            paint.push_back(s->paint_ms);
            screen.push_back(s->screen_ms);
        }
        if (paint.size() == 5)
            std::printf("%-14s %18.0f %18.0f\n", i == 1 ? "launcher" : "bare webview", median(paint), median(screen));
    }
    XCloseDisplay(dpy);
    return rc;
}
