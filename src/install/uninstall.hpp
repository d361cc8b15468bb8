#pragma once
// Uninstalling a game. The launcher deletes only what it can prove it made: a client it did not create
// is only forgotten.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "account/services.hpp"
#include "catalog/load.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "install/jobs.hpp"
#include "install/state.hpp"
#include "shell/ipc.hpp"

namespace orv::install {

// Deletes the launcher's files of `state` in `folder`: the paths of both `files` and `created`, the
// client executable `exe` after every other one and only when every other deletion worked. Links are
// never followed: a path that passes through a link inside the folder, leads out of it or no longer
// exists is skipped. Folders emptied on the way go too, deepest first, the install folder last.
// The first failure, as Msg "не удалось удалить {path as stored}: {system's text}", once every other
// candidate was tried.
Result<void> remove_installed_files(const InstallState& state, const std::filesystem::path& folder,
                                    const std::filesystem::path& exe);

// What the uninstall command reads and changes.
struct UninstallServices {
    InstallStateStore& states;
    JobsMap& jobs;
    SharedSettings& settings;
    std::filesystem::path settings_path;
    const catalog::CatalogSlot& catalog;
    account::ProcessSnapshot snapshot = platform::process_snapshot;
};

// Refuses while the game has a job, has no install folder, is not in the catalog or runs; then deletes
// the launcher's files when the client is ours, and forgets the game: its install state and its
// `install_paths` entry. A failed deletion forgets nothing, so the command can be repeated.
Result<nlohmann::ordered_json> cmd_uninstall_game(const UninstallServices& s, const shell::Invoke& inv);

}  // namespace orv::install
