#pragma once
// The `install_states` field of App and what game_status reads of it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog.hpp"
#include "core/settings.hpp"

namespace orv::install {

// The per-game install states under the data directory's `state` folder. (Filled in as install jobs
// are built: the cache of the state files joins it then.)
struct InstallStateStore {
    std::filesystem::path dir;
};

// The parts of a game's install state that game_status reads.
struct InstallStateInfo {
    std::optional<std::filesystem::path> install_path;
    std::string version;
    bool installed = false;
};

// Cached or read from the state folder; a missing or bad file is an empty state. (Until install jobs
// exist: always empty.)
InstallStateInfo load_install_state(InstallStateStore& store, std::string_view game_id);
// The client in the game's install folder is the one the launcher placed. (Until then: false.)
bool is_client_ours(InstallStateStore& store, const SharedSettings& settings, const catalog::Game& game);

}  // namespace orv::install
