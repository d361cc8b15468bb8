#include "account/services.hpp"

#include <system_error>

#include "core/checks.hpp"

namespace fs = std::filesystem;

namespace orv::account {

bool is_game_running(const SharedSettings&, const catalog::Game&) { return false; }

void write_client_config(const catalog::Game&, const fs::path&, const fs::path&, const std::string&) {}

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

void spawn_ticket_refresh(Runtime&, LoginStore&, net::HttpClient&, const catalog::CatalogSlot&) {}

}  // namespace orv::account
