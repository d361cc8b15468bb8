/*
 * Finds a catalog game's client on disk and tells whether it is running by matching that file
 * against the process list. running_game asks is_game_running about the catalog's games in turn,
 * which takes the install folder from the settings, locates the client, resolves its links and
 * compares it with one snapshot's processes. Nothing is remembered between calls, so an answer
 * holds for that moment only.
 */
#include "account/services.hpp"

#include <algorithm>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/text.hpp"

namespace fs = std::filesystem;

namespace orv::account {

namespace {

// Tried in this order. "Emf.exe" and "EmF.exe" are different files on a case-sensitive file
// system.
constexpr const char* kFallbackNames[] = {"Emf.exe", "Emf-64.exe", "EmF.exe", "Emf64.exe"};

// A catalog path with either kind of slash between its folders.
fs::path catalog_path(const std::string& rel) {
    // On POSIX a backslash is an ordinary name character, so "bin\game.exe" would be sought as one
    // file name.
    std::string s = rel;
    std::replace(s.begin(), s.end(), '\\', '/');
    return fs::path(s);
}

// The process table shows executables with their links resolved.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::canonical(p, ec);
    return ec ? p : r;
}

}  // namespace


Result<fs::path> locate_game_executable(const catalog::Game& game, const fs::path& folder) {
    // Order decides when several clients exist: x64 first, then x86, then the fallback names.
    std::vector<std::string> candidates = {game.executable.x64, game.executable.x86};
    candidates.insert(candidates.end(), std::begin(kFallbackNames), std::end(kFallbackNames));
    for (const auto& c : candidates) {
        if (c.empty()) continue;
        fs::path p = folder / catalog_path(c);
        // With an error code, an unreadable candidate counts as absent and the next is tried,
        // instead of throwing.
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return Error::msg("Игровой клиент не найден в папке установки. Попробуйте проверить файлы.");
}

std::string normalize_exe_path(const fs::path& p) {
    std::string s = text::utf8_lossy(p.native());
    // "/opt/Game/Emf.exe" becomes "\opt\game\emf.exe", good for comparing but not for opening.
    std::replace(s.begin(), s.end(), '/', '\\');
    return text::unicode_lower(s);
}

bool is_client_process(const platform::ProcessEntry& process, const fs::path& client) {
    // A known path settles it alone, so a file of the same name in another folder does not match.
    if (process.exe && !process.exe->empty()) return normalize_exe_path(*process.exe) == normalize_exe_path(client);
    return text::iequals_ascii(process.image_name, client.filename().native());
}

bool is_game_running(const SharedSettings& settings, const catalog::Game& game, const ProcessSnapshot& snapshot) {
    auto folder = install_path_of(settings, game.id);
    if (!folder) return false;
    auto exe = locate_game_executable(game, *folder);
    if (!exe) return false;
    const fs::path client = resolved(*exe);
    for (const auto& p : snapshot())
        if (is_client_process(p, client)) return true;
    return false;
}

std::optional<std::string> running_game(const catalog::CatalogSlot& catalog, const SharedSettings& settings,
                                        const ProcessSnapshot& snapshot) {
    auto games = catalog.read([](const catalog::Catalog* c) {
        return c ? std::optional<std::vector<catalog::Game>>(c->games) : std::nullopt;
    });
    if (!games) return std::nullopt;
    // Each game with a client on disk takes its own snapshot.
    for (const auto& g : *games)
        if (is_game_running(settings, g, snapshot)) return g.id;
    return std::nullopt;
}

void spawn_ticket_refresh(Runtime& runtime, LoginStore& login, net::HttpClient& http, RefreshTuning tuning) {
    asio::co_spawn(runtime.executor(), ticket_refresh_loop(login, http, tuning), asio::detached);
}

}  // namespace orv::account
