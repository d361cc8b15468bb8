#pragma once
// Command bodies of the addons subsystem.
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "addons/install.hpp"
#include "core/result.hpp"
#include "shell/ipc.hpp"

namespace orv::addons {

// The game's overview; the list is fetched before the lock is taken.
asio::awaitable<Result<AddonOverview>> addons_list_body(const AddonsServices& s, std::string game_id);
// Deletes the addon's recorded files and saves the registry (its failure wins); nothing without a context.
asio::awaitable<Result<void>> remove_addon_body(const AddonsServices& s, std::string game_id, std::string id);
// Creates AddOns when missing and shows it; takes no lock.
Result<void> open_addons_folder_body(const AddonsServices& s, std::string_view game_id);

asio::awaitable<Result<nlohmann::ordered_json>> cmd_addons_list(AddonsServices s, shell::Invoke inv);
asio::awaitable<Result<nlohmann::ordered_json>> cmd_install_addons(AddonsServices s, shell::Invoke inv);
asio::awaitable<Result<nlohmann::ordered_json>> cmd_remove_addon(AddonsServices s, shell::Invoke inv);
asio::awaitable<Result<nlohmann::ordered_json>> cmd_open_addons_folder(AddonsServices s, shell::Invoke inv);

}  // namespace orv::addons
