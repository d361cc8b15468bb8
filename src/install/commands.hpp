#pragma once
// Command bodies of the install-job subsystem.
#include <cstdint>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "catalog/load.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "install/jobs.hpp"
#include "install/state.hpp"
#include "shell/ipc.hpp"

namespace orv::install {

Result<nlohmann::ordered_json> cmd_game_status(InstallStateStore& states, const JobsMap& jobs,
                                               const SharedSettings& settings, const catalog::CatalogSlot& catalog,
                                               const shell::Invoke& inv);


// Calls `visit` for every entry under `root` that is no folder, with its own status (a link is never
// followed, nor entered when it names a folder); folders that cannot be listed are skipped.
void walk_tree(const std::filesystem::path& root,
               const std::function<void(const std::filesystem::directory_entry&, std::filesystem::file_status)>& visit);

// Bytes of the regular files under `root`; links are neither followed nor counted, unreadable
// folders and entries are skipped.
std::uint64_t tree_size(const std::filesystem::path& root);

}  // namespace orv::install
