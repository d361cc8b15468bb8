#pragma once
// Bodies of the commands answered by the core itself.
#include <filesystem>
#include <optional>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "catalog/load.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "net/http_client.hpp"
#include "shell/ipc.hpp"

namespace orv::app {

Result<nlohmann::ordered_json> cmd_get_settings(const SharedSettings& settings, const shell::Invoke& inv);
Result<nlohmann::ordered_json> cmd_set_settings(SharedSettings& settings, const std::filesystem::path& settings_path,
                                                const shell::Invoke& inv);
Result<nlohmann::ordered_json> cmd_log_directory(const std::optional<log::LogHandle>& log, const shell::Invoke& inv);
Result<nlohmann::ordered_json> cmd_region_status(const catalog::CatalogSlot& catalog, const EnvLookup& env,
                                                 const shell::Invoke& inv);
Result<nlohmann::ordered_json> cmd_default_install_root(const EnvLookup& env, const shell::Invoke& inv);
// `http` and `catalog` must outlive the task. `signing_key` is the content-signing key the catalog is checked with.
asio::awaitable<Result<nlohmann::ordered_json>> cmd_get_catalog(net::HttpClient& http, catalog::CatalogSlot& catalog,
                                                                EnvLookup env, std::string signing_key, shell::Invoke inv);

}  // namespace orv::app
