#pragma once
// Deleting what the registry records for one addon: only recorded files inside AddOns, then the folders
// they leave empty.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/registry.hpp"
#include "core/result.hpp"

namespace orv::addons {

// One recorded file: deleted when it resolves inside `addons_folder` (a link out of it is never
// followed). A failed deletion replaces `error` and keeps the file (true); otherwise its folders join
// `folders` and it leaves the record (false).
bool remove_recorded_file(const std::filesystem::path& addons_folder, const std::string& file,
                          std::optional<Error>& error, std::vector<std::filesystem::path>& folders);

// Deletes the addon's recorded files, then its emptied folders deepest first. The entry goes when every
// file went; otherwise it keeps the files left and the last failure is the result. The caller saves.
Result<void> remove_addon_files(Record& record, std::string_view id);

}  // namespace orv::addons
