#pragma once
// launch_game: the play button. Finds the installed client, refreshes its configuration files, hands it
// a login ticket when the game has a login server, and starts it as a process of its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/game_ticket.hpp"
#include "account/session_store.hpp"
#include "account/state.hpp"
#include "catalog/load.hpp"
#include "core/env.hpp"
#include "core/settings.hpp"
#include "net/http_client.hpp"

namespace orv::account {

// Starts the client: program, arguments, working folder; the process id.
using Spawner = std::function<Result<std::uint32_t>(const std::filesystem::path&, const std::vector<std::string>&,
                                                    const std::filesystem::path&)>;

// The client's command line: a double quote toggles quoting and is dropped, Unicode white space outside
// quotes separates, empty arguments are dropped, there is no escape character.
std::vector<std::string> split_launch_args(std::string_view text);

struct LaunchServices {
    const catalog::CatalogSlot& catalog;
    const SharedSettings& settings;
    SessionStore& session;
    LoginStore& login;  // the e-mail login's saved ticket, tried when the account service gave none
    net::HttpClient http;
    EnvLookup env;  // the account service's settings, read anew for each launch
    Tuning tuning;
    LaunchOptions launch_options;
    Spawner spawn;
};

// {"pid": N, "fallback": null | "sign_in_again" | "no_game_account" | "unavailable"}.
asio::awaitable<Result<nlohmann::ordered_json>> launch_game(LaunchServices services, std::string game_id);

}  // namespace orv::account
