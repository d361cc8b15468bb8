#pragma once
// A game's addons context: the client's AddOns folder and the registry of the files the launcher placed
// there, one small JSON file per game in the application data folder.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/load.hpp"
#include "core/env.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace orv::addons {

struct Installed {
    std::string version;
    std::vector<std::string> files;  // relative to AddOns, '/' between parts
    bool operator==(const Installed&) const = default;
};

struct Record {
    std::filesystem::path folder;             // the AddOns folder the record describes
    std::map<std::string, Installed> addons;  // by id, byte order
    bool operator==(const Record&) const = default;
};

struct AddonsContext {
    Record record;
    std::filesystem::path registry_path;
};

// What building a context reads.
struct ContextSources {
    const SharedSettings& settings;
    const catalog::CatalogSlot& catalog;
    const EnvLookup& env;
};

// None when the game has no install folder, no client executable there, or one whose folder does not
// resolve inside the install folder. The catalog's lookup errors and Msg "unknown path" (no application
// data folder) are failures. Creates nothing.
Result<std::optional<AddonsContext>> addons_context(const ContextSources& src, std::string_view game_id);

// The registry file of a game: application data folder / "addons" / sanitised id + ".json".
std::filesystem::path registry_file(const std::filesystem::path& app_data, std::string_view game_id);

// Never fails: a missing, unreadable or malformed file, or one made for another folder, gives a fresh record.
Record read_addons_registry(const std::filesystem::path& registry_path,
                            const std::filesystem::path& addons_folder);
// Compact JSON through the ".json.tmp" sibling. Io, or Json for a folder that is not Unicode text.
Result<void> save_addons_registry(const std::filesystem::path& registry_path, const Record& record);

// Two folder texts name the same folder: parts compared exactly, '/' and '\' both separate, repeated and
// trailing separators do not count, nor does the case of a drive letter.
bool same_folder_text(std::string_view a, std::string_view b);

}  // namespace orv::addons
