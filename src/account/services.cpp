#include "app/services.hpp"

#include <system_error>

#include "core/checks.hpp"

namespace fs = std::filesystem;

namespace orv::app {

InstallStateInfo load_install_state(App&, std::string_view) { return {}; }

bool is_client_ours(App&, const catalog::Game&) { return false; }

bool is_game_running(App&, const catalog::Game&) { return false; }

Result<fs::path> locate_game_executable(const catalog::Game& game, const fs::path& folder) {
    for (const auto* rel : {&game.executable.x64, &game.executable.x86}) {
        auto safe = sanitize_relative_path(*rel);
        if (!safe) continue;  // a catalog path must not lead out of the install folder
        fs::path p = folder / *safe;
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return Error::msg("Игровой клиент не найден в папке установки. Попробуйте проверить файлы.");
}

Result<void> show_toast(const shell::AppHandle&, const std::string&, const std::string&, std::optional<std::uint64_t>) {
    return Error::msg("функция пока недоступна");
}

void spawn_ticket_refresh(const shell::AppHandle&, App&) {}

void start_presence(const shell::AppHandle&) {}

}  // namespace orv::app
