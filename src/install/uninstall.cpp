#include "install/uninstall.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/checks.hpp"
#include "core/log.hpp"
#include "install/partials.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::install {

namespace {

// The folder as the file system names it: a trailing separator would make a link to a folder look
// like the folder itself.
fs::path without_trailing_separator(fs::path p) {
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    return p;
}

// Some folder between `folder` and the entry at `rel` is a link (folders that do not exist are none).
bool passes_through_link(const fs::path& folder, const fs::path& rel) {
    fs::path at = folder;
    for (auto it = rel.begin(), last = std::prev(rel.end()); it != last; ++it) {
        at /= *it;
        std::error_code ec;
        const auto st = fs::symlink_status(at, ec);
        if (fs::is_symlink(st)) return true;
        if (!fs::exists(st)) return false;
    }
    return false;
}

std::size_t depth(const fs::path& rel) {
    return static_cast<std::size_t>(std::distance(rel.begin(), rel.end()));
}

struct Candidate {
    const std::string* stored;
    std::optional<fs::path> clean;
    bool is_exe = false;
};

}  // namespace

Result<void> remove_installed_files(const InstallState& state, const fs::path& install_folder,
                                    const fs::path& exe) {
    const fs::path folder = without_trailing_separator(install_folder);
    const fs::path client = exe.lexically_normal();
    std::vector<Candidate> candidates;
    for (const auto& [path, stamp] : state.files) {
        if (!state.created.contains(path)) continue;
        Candidate c{&path, sanitize_relative_path(path)};
        c.is_exe = c.clean && (folder / *c.clean).lexically_normal() == client;
        candidates.push_back(std::move(c));
    }
    std::stable_partition(candidates.begin(), candidates.end(), [](const Candidate& c) { return !c.is_exe; });

    std::optional<Error> first;
    std::vector<fs::path> folders;  // relative to the install folder; empty is the folder itself
    for (const auto& c : candidates) {
        // The client goes only when everything else did, so a failed uninstall still starts.
        if (first && c.is_exe) break;
        if (!c.clean) continue;
        const fs::path target = folder / *c.clean;
        if (passes_through_link(folder, *c.clean)) continue;
        std::error_code ec;
        // One the player deleted already is no failure, and the folders it leaves empty still go.
        const bool gone = !fs::exists(fs::symlink_status(target, ec));
        if (!gone) {
            if (!path_is_within(folder, target)) continue;
            fs::remove(target, ec);  // a link goes itself, its target stays
            if (ec && !first)
                first = Error::msg(fmt::format("не удалось удалить {}: {}", *c.stored, ec.message()));
        }
        for (fs::path up = c.clean->parent_path();; up = up.parent_path()) {
            folders.push_back(up);
            if (up.empty()) break;
        }
    }

    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        const auto da = depth(a), db = depth(b);
        return da != db ? da > db : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& rel : folders) {
        const fs::path dir = rel.empty() ? folder : folder / rel;
        std::error_code ec;
        // Only a real folder, and only when empty: removing it fails otherwise, which is fine.
        if (fs::is_directory(fs::symlink_status(dir, ec))) fs::remove(dir, ec);
    }
    if (first) return std::move(*first);
    return ok();
}

Result<json> cmd_uninstall_game(const UninstallServices& s, const shell::Invoke& inv) {
    ORV_TRY(auto id, inv.required<std::string>("gameId"));
    // Held to the end, so no job starts in the folder while its files go and the game is forgotten.
    auto claim = FolderClaim::take(s.jobs, id);
    if (!claim) return Error::msg("сначала остановите загрузку");
    auto folder = install_path_of(s.settings, id);
    if (!folder) return Error::msg("папка установки не выбрана");
    ORV_TRY(auto game, catalog::find_game(s.catalog, id));
    if (account::is_game_running(s.settings, game, s.snapshot)) return Error::msg("сначала закройте игру");

    if (is_client_ours(s.states, s.settings, game)) {
        log::warn(log::kRoot, "uninstalling", {log::field("game", id), log::field("path", folder->string())});
        (void)remove_partials(*folder);
        ORV_TRY(auto exe, account::locate_game_executable(game, *folder));
        auto state = load_install_state(s.states, id);
        ORV_CHECK(remove_installed_files(state, *folder, exe));
    } else {
        log::info(log::kRoot, "forgetting a client that is not ours",
                  {log::field("game", id), log::field("path", folder->string())});
    }

    forget_install_state(s.states, id);
    Settings copy;
    {
        std::unique_lock lk(s.settings.mu);
        s.settings.value.install_paths.erase(id);
        copy = s.settings.value;
    }
    ORV_CHECK(save_settings(s.settings_path, copy));
    return json(nullptr);
}

}  // namespace orv::install
