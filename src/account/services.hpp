#pragma once
// What start-up and the other subsystems need of account and game launch: where a game's client is and
// whether it runs. None of these writes or logs anything.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/login.hpp"
#include "account/state.hpp"
#include "catalog/load.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "net/http_client.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"

namespace orv::account {

// The first regular file (links followed) among the game's x64 and x86 paths and the fallback client
// names, joined to `folder`. "\" separates folders as "/" does; an absolute path is tested where it
// points (the launch refuses a client outside the install folder). Else Msg "Игровой клиент не найден…".
Result<std::filesystem::path> locate_game_executable(const catalog::Game& game, const std::filesystem::path& folder);

// The comparison form of an executable path: lossy text, "/" turned into "\", Unicode lower case.
std::string normalize_exe_path(const std::filesystem::path& p);

using ProcessSnapshot = std::function<std::vector<platform::ProcessEntry>()>;

// A process runs the client at `client`: by its path when known and not empty, else by its image name
// against the client's file name, ASCII case ignored.
bool is_client_process(const platform::ProcessEntry& process, const std::filesystem::path& client);
// A running process is the game's client; false without an install folder or a client. Takes a fresh
// snapshot every time.
bool is_game_running(const SharedSettings& settings, const catalog::Game& game,
                     const ProcessSnapshot& snapshot = platform::process_snapshot);
// The id of the first catalog game whose client runs; none before the catalog is loaded. The catalog
// lock is held only while the games are copied.
std::optional<std::string> running_game(const catalog::CatalogSlot& catalog, const SharedSettings& settings,
                                        const ProcessSnapshot& snapshot = platform::process_snapshot);

// Spawned once at start on `runtime`, never awaited; the store lives as long as the runtime.
void spawn_ticket_refresh(Runtime& runtime, LoginStore& login, net::HttpClient& http, RefreshTuning tuning = {});

}  // namespace orv::account
