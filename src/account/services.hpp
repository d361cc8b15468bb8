#pragma once
// What start-up and the other subsystems need of account and game launch. Until a helper is built it
// gives the neutral answer noted beside it.
#include <filesystem>

#include "account/state.hpp"
#include "catalog/load.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace orv::account {

// A running process is the game's client. (Until then: false.)
bool is_game_running(const SharedSettings& settings, const catalog::Game& game);
// The first existing regular file among the game's executables (x64 before x86) inside `folder`.
Result<std::filesystem::path> locate_game_executable(const catalog::Game& game, const std::filesystem::path& folder);
// Writes the client's configuration files after a finished install; logs its own failures. (Until
// game launch exists: nothing.)
void write_client_config(const catalog::Game& game, const std::filesystem::path& root,
                         const std::filesystem::path& executable, const std::string& language);

// Spawned once at start on `runtime`, never awaited; the stores live as long as the runtime. (Until
// the account subsystem exists: nothing.)
void spawn_ticket_refresh(Runtime& runtime, LoginStore& login, net::HttpClient& http,
                          const catalog::CatalogSlot& catalog);

}  // namespace orv::account
