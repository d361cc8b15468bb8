#pragma once
// Installing addons with their requirements from verified archives into AddOns.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "addons/list.hpp"
#include "addons/overview.hpp"
#include "addons/registry.hpp"
#include "addons/state.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "shell/app.hpp"

namespace orv::addons {

// What the addon commands use; the references outlive the command.
struct AddonsServices {
    net::HttpClient& http;
    AddonsLock& lock;
    ContextSources context;
    const AddonsConfig& config;
    shell::AppHandle app;  // progress events and the opener
};

ListSource list_source(const AddonsServices& s);

// Appends `id` after its requirements (depth first, each addon once). An unknown id, or one reached
// below depth 7 (a cycle ends there too): Msg "нет такого аддона: {id}".
Result<void> resolve_requires(const List& list, std::string_view id, int depth,
                              std::vector<const Addon*>& order);

// Every file below `folder`, relative, '/' between parts, byte order. Links count as files.
Result<std::vector<std::string>> list_staged_files(const std::filesystem::path& folder);

// Every file lies in one of the declared top-level folders (exact names).
bool files_match_folders(const std::vector<std::string>& files, const std::vector<std::string>& folders);

// The body of install_addons: the list, then under the lock the requested addons and their requirements.
asio::awaitable<Result<AddonOverview>> install_addons_body(const AddonsServices& s, std::string game_id,
                                                           std::vector<std::string> ids);

}  // namespace orv::addons
