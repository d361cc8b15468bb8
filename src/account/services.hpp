#pragma once
// What start-up and the other subsystems need of account and game launch. Until a helper is built it
// gives the neutral answer noted beside it.
#include <filesystem>
#include <optional>
#include <string>

#include "account/state.hpp"
#include "catalog/load.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace orv::account {

// A running process is the game's client. (Until then: false.)
bool is_game_running(const SharedSettings& settings, const catalog::Game& game);
// The id of the first game of the loaded catalog whose client runs. (Until then: none.)
std::optional<std::string> running_game(const SharedSettings& settings, const catalog::CatalogSlot& catalog);
// The first existing regular file among the game's executables (x64 before x86) inside `folder`.
Result<std::filesystem::path> locate_game_executable(const catalog::Game& game, const std::filesystem::path& folder);

// Spawned once at start on `runtime`, never awaited; the stores live as long as the runtime. (Until
// the account subsystem exists: nothing.)
void spawn_ticket_refresh(Runtime& runtime, LoginStore& login, net::HttpClient& http,
                          const catalog::CatalogSlot& catalog);

}  // namespace orv::account
