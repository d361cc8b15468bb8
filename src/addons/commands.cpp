/*
 * Carries out the four addon commands: each cmd_ coroutine reads its arguments from the invoke,
 * awaits or calls a body and turns the outcome into JSON, an overview for listing and installing,
 * null for removing and opening the folder. A bad argument or a failed body returns its error
 * before any JSON is built. The bodies keep no state of their own; the listing and removing ones
 * build their context only after taking the shared lock, so that they see the registry as the
 * previous holder left it.
 */
#include "addons/commands.hpp"

#include <fmt/format.h>

#include "addons/remove.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::addons {

asio::awaitable<Result<AddonOverview>> addons_list_body(const AddonsServices& s, std::string game_id) {
    ORV_CO_TRY(List list, co_await fetch_addon_list(s.http, game_id, list_source(s)));
    // Held until the coroutine returns, so the scan does not see an install or removal halfway;
    // the slow download above keeps nobody waiting.
    auto guard = co_await s.lock.lock();
    ORV_CO_TRY(auto ctx, addons_context(s.context, game_id));
    // A null record makes scan_addons report every addon as absent and the overview as not ready.
    co_return scan_addons(list, ctx ? &ctx->record : nullptr);
}

asio::awaitable<Result<void>> remove_addon_body(const AddonsServices& s, std::string game_id,
                                                std::string id) {
    auto guard = co_await s.lock.lock();
    ORV_CO_TRY(auto ctx, addons_context(s.context, game_id));
    if (!ctx) co_return ok();
    // The outcome is kept rather than returned at once, so that the registry is saved even after a
    // removal that failed.
    auto removed = remove_addon_files(ctx->record, id);
    ORV_CO_CHECK(save_addons_registry(ctx->registry_path, ctx->record));
    if (!removed.ok()) co_return removed;
    log::info(log::kRoot, "addon removed", {log::field("game", game_id), log::field("addon", id)});
    co_return ok();
}

Result<void> open_addons_folder_body(const AddonsServices& s, std::string_view game_id) {
    ORV_TRY(auto ctx, addons_context(s.context, game_id));
    if (!ctx) return Error::msg("сначала установите игру");
    const fs::path& folder = ctx->record.folder;
    std::error_code ec;
    // A folder that already exists is no error here, so ec is set only when it could not be made.
    fs::create_directories(folder, ec);
    if (ec) return Error::io(ec, "создание папки " + folder.string());
    auto opened = s.app.open_path(fs::path(text::utf8_lossy(folder.string())));
    if (!opened.ok())
        return Error::msg(fmt::format("не удалось открыть папку: {}", error_text(opened.error())));
    return ok();
}

asio::awaitable<Result<json>> cmd_addons_list(AddonsServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto game, inv.required<std::string>("gameId"));
    ORV_CO_TRY(AddonOverview o, co_await addons_list_body(s, std::move(game)));
    co_return serialize_addon_overview(o);
}

asio::awaitable<Result<json>> cmd_install_addons(AddonsServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto game, inv.required<std::string>("gameId"));
    ORV_CO_TRY(auto ids, inv.required<std::vector<std::string>>("ids"));
    ORV_CO_TRY(AddonOverview o, co_await install_addons_body(s, std::move(game), std::move(ids)));
    co_return serialize_addon_overview(o);
}

asio::awaitable<Result<json>> cmd_remove_addon(AddonsServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto game, inv.required<std::string>("gameId"));
    ORV_CO_TRY(auto id, inv.required<std::string>("id"));
    ORV_CO_CHECK(co_await remove_addon_body(s, std::move(game), std::move(id)));
    co_return json(nullptr);
}

asio::awaitable<Result<json>> cmd_open_addons_folder(AddonsServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto game, inv.required<std::string>("gameId"));
    ORV_CO_CHECK(open_addons_folder_body(s, game));
    co_return json(nullptr);
}

}  // namespace orv::addons
