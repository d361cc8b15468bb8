// The real launcher executable when its window system cannot be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "support/temp_dir.hpp"
#include "tools/child_process.hpp"

namespace {

namespace fs = std::filesystem;

// The child gets only the variables listed here. DISPLAY and WAYLAND_DISPLAY are not among them,
// so it finds no window system even when the test runs on a desktop.
TEST(LauncherProcess, WithoutADisplayItStopsWithTheStartFailureText) {
    orv::testing::TempDir tmp{"orv-launcher-nodisplay"};
    fs::create_directories(tmp.path / "home");
    fs::create_directories(tmp.path / "run");
    // A runtime folder is expected to be open to its owner alone.
    fs::permissions(tmp.path / "run", fs::perms::owner_all);
    std::map<std::string, std::string> vars = {{"HOME", (tmp.path / "home").string()},
                                               {"XDG_RUNTIME_DIR", (tmp.path / "run").string()},
                                               {"XDG_DATA_HOME", (tmp.path / "home" / "data").string()},
                                               {"XDG_CONFIG_HOME", (tmp.path / "home" / "config").string()}};
    // The sanitizer options are handed on so that the child runs under the same settings as the
    // test.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) vars[keep] = v;
    auto end = orv::testing::run_child({ORV_LAUNCHER}, orv::testing::env_lines(vars));
    // The exit code alone could come from another failure, so the text on stderr is checked as
    // well, and the output is printed when either differs.
    EXPECT_TRUE(end.exited_with(101)) << "status " << end.status << "\n" << end.err;
    EXPECT_NE(end.err.find("не удалось запустить приложение: "), std::string::npos) << end.err;
    EXPECT_EQ(end.err.find("ошибка запуска приложения"), std::string::npos) << end.err;
    // It never got as far as its setup: no data folder, no log.
    EXPECT_FALSE(fs::exists(tmp.path / "home" / "data" / "com.orvellin.launcher"));
}

}  // namespace
