#include "shell/gtk/glib_log.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lg = orv::log;

std::vector<std::string> lines_of(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(GlibLog, MessagesJoinUnderTheirDomain) {
    orv::shell::gtk::route_glib_log();
    orv::shell::gtk::route_glib_log();  // a second call must not install a second writer (GLib aborts)
    orv::testing::TempDir t;
    {
        lg::LogOptions opts;
        opts.env = orv::fixed_env({});
        // 2025-03-07T09:15:02.123456Z
        opts.clock = [] { return std::chrono::system_clock::time_point(std::chrono::microseconds(1741338902123456)); };
        auto h = lg::init_logging(t.path, opts);
        ASSERT_TRUE(h);
        g_log("GLib-GIO", G_LOG_LEVEL_WARNING, "socket %s", "gone");
        g_log("GLib-GIO", G_LOG_LEVEL_INFO, "chatter");  // libraries log WARN and above by default
        g_log("Gtk", G_LOG_LEVEL_CRITICAL, "widget lost");
        lg::flush();
    }
    // Without a logger, GLib's own writer takes the message; nothing is written to the old folder.
    g_log("GLib-GIO", G_LOG_LEVEL_WARNING, "after the logger");
    EXPECT_EQ(lines_of(t.path / "launcher.2025-03-07.log"),
              (std::vector<std::string>{"2025-03-07T09:15:02.123456Z  WARN socket gone",
                                        "2025-03-07T09:15:02.123456Z ERROR widget lost"}));
}

}  // namespace
