#include "install/commands.hpp"

#include "core/checks.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "account/services.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::install {

void walk_tree(const fs::path& root, const std::function<void(const fs::directory_entry&, fs::file_status)>& visit) {
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code eec;
            auto st = it->symlink_status(eec);
            if (eec) continue;
            if (fs::is_directory(st)) stack.push_back(it->path());
            else visit(*it, st);
        }
    }
}

std::uint64_t tree_size(const fs::path& root) {
    std::uint64_t total = 0;
    walk_tree(root, [&](const fs::directory_entry& e, fs::file_status st) {
        if (!fs::is_regular_file(st)) return;
        std::error_code ec;
        auto n = e.file_size(ec);
        if (!ec) total += n;
    });
    return total;
}

Result<json> cmd_game_status(InstallStateStore& states, const JobsMap& jobs, const SharedSettings& settings,
                             const catalog::CatalogSlot& catalog, const shell::Invoke& inv) {
    ORV_TRY(auto id, inv.required<std::string>("gameId"));
    auto saved = load_install_state(states, id);
    auto folder = install_path_of(settings, id);
    std::optional<catalog::Game> game;
    if (auto g = catalog::find_game(catalog, id); g.ok()) game = std::move(*g);
    const bool running = game ? account::is_game_running(settings, *game) : false;
    // Trailing, repeated and mixed separators do not make another folder; a state without one matches none.
    const bool same = folder && same_folder(folder->native(), saved.install_path.native());
    const bool ours = game ? is_client_ours(states, settings, *game) : false;

    bool installed = false;
    json install_path = nullptr;
    std::string version;
    std::uint64_t size = 0;
    if (folder) {
        std::error_code ec;
        (void)fs::status(*folder, ec);
        if (ec) installed = false;
        else if (saved.installed && same) installed = true;
        else if (game) installed = account::locate_game_executable(*game, *folder).ok();
        install_path = folder->string();
        if (same) version = saved.version;
        size = tree_size(*folder);
    }
    const bool busy = jobs.find(id) != nullptr;
    return json{{"gameId", id},          {"installed", installed}, {"installPath", install_path},
                {"installedVersion", version}, {"sizeOnDisk", size},  {"running", running},
                {"busy", busy},          {"ours", ours}};
}

}  // namespace orv::install
