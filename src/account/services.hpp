#pragma once
// What the dispatcher and start-up need of the later subsystems (account and launch, install jobs,
// desktop integration). Each function here is the one place such a subsystem plugs in; until it is
// built the function gives the neutral answer noted beside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "catalog/catalog.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace orv::app {

// The parts of a game's install state that game_status reads.
struct InstallStateInfo {
    std::optional<std::filesystem::path> install_path;
    std::string version;
    bool installed = false;
};

// Cached or read from the state folder; a missing or bad file is an empty state. (Until install jobs
// exist: always empty.)
InstallStateInfo load_install_state(App& app, std::string_view game_id);
// The client in the install folder is the one the launcher placed. (Until then: false.)
bool is_client_ours(App& app, const catalog::Game& game);
// A running process is the game's client. (Until then: false.)
bool is_game_running(App& app, const catalog::Game& game);
// The first existing regular file among the game's executables (x64 before x86) inside `folder`.
Result<std::filesystem::path> locate_game_executable(const catalog::Game& game, const std::filesystem::path& folder);

// Raises a notification; the system's refusal comes back as Msg. (Until then: Msg "функция пока недоступна".)
Result<void> show_toast(const shell::AppHandle& app, const std::string& title, const std::string& body,
                        std::optional<std::uint64_t> friend_id);

// Spawned once at start, never awaited. (Until the account subsystem exists: nothing.)
void spawn_ticket_refresh(const shell::AppHandle& app, App& state);
// Started once at start on a detached thread. (Until then: nothing.)
void start_presence(const shell::AppHandle& app);

}  // namespace orv::app
