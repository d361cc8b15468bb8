#pragma once
// The addon overview of one game: every listed addon with its state on disk, the sets, and the
// player's own addons found in AddOns.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "addons/list.hpp"
#include "addons/registry.hpp"

namespace orv::addons {

enum class AddonState { Absent, Installed, Outdated, Theirs };
std::string_view state_name(AddonState s);

struct OwnAddon {
    std::string name;
    std::string version;
    std::vector<std::string> folders;
    bool operator==(const OwnAddon&) const = default;
};

struct AddonOverview {
    bool ready = false;
    std::vector<std::pair<Addon, AddonState>> addons;
    std::vector<Set> sets;
    std::vector<OwnAddon> own;
};

// A recorded file of the addon has `folder` (ASCII case ignored) as its first '/'-separated part.
bool registry_owns_folder(const Record& record, std::string_view id, std::string_view folder);

// Theirs when a declared folder exists without a recorded file in it; else absent without an entry or
// with a folder missing; else installed at the listed version, outdated at another.
AddonState addon_state(const Record& record, const Addon& addon);

// The next entry of AddOns that may be a player's own addon: a readable directory (links followed) with
// a Unicode name, not the game's own ("halvane_"), no listed addon's folder and not recorded for one.
std::optional<std::string> next_own_folder(std::filesystem::directory_iterator& it, const List& list,
                                           const Record& record);

// The "##key: value" lines of a ".toc" file (lossy UTF-8, byte order marks at the start skipped);
// keys trimmed and lower-cased, values trimmed, a later line replacing an earlier one.
std::map<std::string, std::string> read_toc_header(std::string_view bytes);

// A title or version without the game's UI escapes (colours, resets, textures, atlas icons), trimmed.
std::string strip_ui_escapes(std::string_view text);

// The player's own addons in `addons_folder`, grouped by their shared project id.
std::vector<OwnAddon> scan_own_addons(const std::filesystem::path& addons_folder, const List& list,
                                      const Record& record);

// `record` is null when the game has no addons context. Never fails.
AddonOverview scan_addons(const List& list, const Record* record);

nlohmann::ordered_json addon_json(const Addon& a);
// The reply of addons_list and install_addons, keys in their order.
nlohmann::ordered_json serialize_addon_overview(const AddonOverview& o);

}  // namespace orv::addons
