/*
 * Runs a whole launcher inside the test process on a headless harness, with its files kept in a
 * temporary folder tree. Construction lays out the folders, the environment and the options;
 * start() builds the app from them and starts it; call() and ok_value() then send commands through
 * the harness and wait for the reply. Changes to vars or options must therefore come before
 * start().
 */
#pragma once
// A launcher started on the headless framework, with its own folders and environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "support/fake_notifier.hpp"
#include "support/temp_dir.hpp"
#include "shell/detail.hpp"
#include "shell/headless/headless.hpp"
#include "ui/app_context.hpp"

namespace orv::app::testing {

using json = nlohmann::ordered_json;
using orv::testing::TempDir;

struct Launcher {
    TempDir tmp{"orv-app"};
    // Members are initialised in declaration order and each path is built from one above it, so
    // tmp has to stay first. It is also destroyed last, after the app that uses its folders.
    std::filesystem::path home = tmp.path / "home";
    std::filesystem::path data_home = home / ".local" / "share";
    std::filesystem::path config_home = home / ".config";
    std::filesystem::path data_dir = data_home / "com.orvellin.launcher";
    std::map<std::string, std::string> vars;
    SetupOptions options;
    shell::headless::Harness h;
    shell::AppHandle handle;
    Result<void> started = ok();
    std::shared_ptr<orv::testing::FakeNotifier> notifier = std::make_shared<orv::testing::FakeNotifier>();

    Launcher() {
        std::filesystem::create_directories(home);
        vars = {{"HOME", home.string()},
                {"XDG_DATA_HOME", data_home.string()},
                {"XDG_CONFIG_HOME", config_home.string()},
                {"TMPDIR", (tmp.path / "tmp").string()},
                {"LANG", "de_AT.UTF-8"},
                // The catalog load stays on loopback and falls back to the built-in copy.
                {"ORVELLIN_CATALOG_URL", "http://127.0.0.1:1/catalog.json"}};
        std::filesystem::create_directories(tmp.path / "tmp");
        options.runtime_workers = 2;
        // The lambda copies the shared pointer, so app and test hold the same fake and the test
        // can read what was shown.
        options.notifier = [n = notifier] { return n; };
    }

    bool start() {
        options.env = fixed_env(vars);
        auto ctx = ui::app_context();
        EXPECT_TRUE(ctx.ok());
        auto b = make_builder(std::move(*ctx), options);
        auto built = b.build(h.backend());
        EXPECT_TRUE(built.ok());
        handle = *built;
        started = handle.core().start();
        return started.ok();
    }

    std::shared_ptr<App> app() const { return handle.try_state<App>(); }

    shell::headless::Reply call(const std::string& cmd, json args = json::object()) {
        // A missing reply is turned into a failed one below, so a silent command fails the test
        // without dereferencing an empty optional.
        auto r = h.wait_reply(h.invoke("main", cmd, std::move(args)));
        EXPECT_TRUE(r.has_value()) << cmd << " got no reply";
        return r.value_or(shell::headless::Reply{false, "no reply"});
    }
    json ok_value(const std::string& cmd, json args = json::object()) {
        auto r = call(cmd, std::move(args));
        EXPECT_TRUE(r.ok) << cmd << ": " << r.value.dump();
        return r.value;
    }
};

}  // namespace orv::app::testing
