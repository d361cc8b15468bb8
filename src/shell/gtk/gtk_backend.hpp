#pragma once
// The real window: GTK3 with WebKitGTK, embedded assets on app://localhost, tray, dialogs, opener.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/detail.hpp"

namespace orv::shell::gtk {

struct Options {
    // Test-only: lets WebKitWebDriver drive the main window (command-line flag --automation).
    bool automation = false;
    // What WebDriver's browserName must match in automation mode.
    std::string automation_name = "orvellin";
    // Web storage folder; empty = the user's data folder joined with the app identifier and "webview".
    std::filesystem::path web_data_dir;

    // Test-only, never set by the product. When set, opener calls (from the page or the core) are
    // appended to this file, one a line ("url ADDRESS", "path PATH", "reveal PATH"), and start nothing.
    std::filesystem::path test_opener_log;
    // Test-only: the folder picker answers this at once instead of showing a dialog; an empty path
    // answers as a cancel.
    std::optional<std::filesystem::path> test_folder_answer;
    // Test-only: requests to any host but loopback fail at once (through a closed local proxy), so
    // that nothing outside can hold the page.
    bool test_outside_hosts_fail = false;
};

std::unique_ptr<detail::Backend> make_backend(Options options = {});

// True when the command line carries the automation flag.
bool automation_flag(int argc, char** argv);

}  // namespace orv::shell::gtk
