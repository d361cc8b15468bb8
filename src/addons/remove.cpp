/*
 * Deletes the files recorded for an addon and prunes the folders they leave empty, changing the
 * record in memory only. remove_addon_files passes each file to remove_recorded_file, which
 * gathers the parent folders of those that leave the record, and then gives these to
 * remove_if_empty. Files that could not be deleted stay in the entry, so a later call retries just
 * those.
 */
#include "addons/remove.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/checks.hpp"

namespace fs = std::filesystem;

namespace orv::addons {

namespace {

std::size_t depth(const fs::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

// A real folder (not a link) that resolves inside AddOns, removed only when empty.
void remove_if_empty(const fs::path& addons_folder, const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec)) || !path_is_within(addons_folder, dir)) return;
    if (!fs::is_empty(dir, ec) || ec) return;
    fs::remove(dir, ec);
}

}  // namespace

bool remove_recorded_file(const fs::path& addons_folder, const std::string& file, std::optional<Error>& error,
                          std::vector<fs::path>& folders) {
    auto rel = sanitize_relative_path(file);
    if (!rel) return false;
    const fs::path full = addons_folder / *rel;
    if (path_is_within(addons_folder, full)) {
        std::error_code ec;
        // A file already missing is no error for fs::remove, so it leaves the record like a
        // deleted one.
        fs::remove(full, ec);
        if (ec) {
            error = Error::msg(fmt::format("не удалось удалить {}: {}", file, ec.message()));
            return true;
        }
    }
    // For "A/B/c.lua" this adds A/B and then A, and stops before AddOns itself.
    for (fs::path up = rel->parent_path(); !up.empty(); up = up.parent_path())
        folders.push_back(addons_folder / up);
    return false;
}

Result<void> remove_addon_files(Record& record, std::string_view id) {
    auto it = record.addons.find(std::string(id));
    if (it == record.addons.end()) return ok();
    std::optional<Error> error;
    std::vector<fs::path> folders;
    std::vector<std::string> kept;
    for (const auto& f : it->second.files)
        if (remove_recorded_file(record.folder, f, error, folders)) kept.push_back(f);
    // A child has to go before its parent, or the parent would not be empty yet. Repeats that are
    // not neighbours survive unique, but a second visit to a removed folder does nothing.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& dir : folders) remove_if_empty(record.folder, dir);
    if (!error) {
        record.addons.erase(it);
        return ok();
    }
    it->second.files = std::move(kept);
    return std::move(*error);
}

}  // namespace orv::addons
