/*
 * Deletes unfinished downloads under a game's folder and adds up their sizes. The command first
 * claims the game's slot in the jobs map, then looks up the folder and hands it to
 * remove_partials, which walks the tree and picks entries by name ending.
 */
#include "install/partials.hpp"

#include <string>
#include <string_view>
#include <system_error>

#include "core/text.hpp"
#include "install/commands.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::install {

namespace {
bool is_partial_name(std::string_view name) {
    return name.ends_with(".orvpart") || name.ends_with(".orvpart.idx");
}
}  // namespace

std::uint64_t remove_partials(const fs::path& folder) {
    std::uint64_t total = 0;
    walk_tree(folder, [&](const fs::directory_entry& e, fs::file_status st) {
        if (!is_partial_name(text::utf8_lossy(e.path().filename().native()))) return;
        std::error_code ec;
        // Only regular files add bytes, and only if the size can be read; removal is tried either
        // way.
        if (fs::is_regular_file(st)) {
            auto n = e.file_size(ec);
            if (!ec) total += n;
        }
        fs::remove(e.path(), ec);  // a failed deletion still counts its bytes
    });
    return total;
}

Result<json> cmd_clear_partials(JobsMap& jobs, const SharedSettings& settings, const shell::Invoke& inv) {
    ORV_TRY(auto id, inv.required<std::string>("gameId"));
    // Held in a named local so the claim lasts until the deletion is over; a temporary would free
    // the slot at once.
    auto claim = FolderClaim::take(jobs, id);
    if (!claim) return Error::msg("сначала остановите загрузку");
    auto folder = install_path_of(settings, id);
    if (!folder) return Error::msg("папка установки не выбрана");
    return json(remove_partials(*folder));
}

}  // namespace orv::install
