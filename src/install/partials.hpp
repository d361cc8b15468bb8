#pragma once
// Unfinished downloads left beside target files: "<name>.orvpart" and its "<name>.orvpart.idx".
#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/settings.hpp"
#include "install/jobs.hpp"
#include "shell/ipc.hpp"

namespace orv::install {

// Deletes every partial file and sidecar under `folder` (links are never entered); answers the bytes
// they held, deleted or not.
std::uint64_t remove_partials(const std::filesystem::path& folder);

// Refused while the game has a job (its partial files are in use); no job starts while this runs.
Result<nlohmann::ordered_json> cmd_clear_partials(JobsMap& jobs, const SharedSettings& settings,
                                                  const shell::Invoke& inv);

}  // namespace orv::install
