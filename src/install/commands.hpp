#pragma once
// Command bodies of the install-job subsystem.
#include <cstdint>
#include <filesystem>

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


// Bytes of the regular files under `root`; links are neither followed nor counted, unreadable
// folders and entries are skipped.
std::uint64_t tree_size(const std::filesystem::path& root);

}  // namespace orv::install
