#pragma once
// The site's public API (no sign-in): the site base from the catalog, one JSON GET, and the launch date,
// realm status, news and changelog commands built on it. No credentials of the signed requests go here.
#include <chrono>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "catalog/load.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace orv::site {

// Time limits of the public requests, each for the whole exchange, body included. Tests shrink them.
struct PublicTuning {
    std::chrono::milliseconds json_limit{8'000};       // site-settings, server-status
    std::chrono::milliseconds articles_limit{15'000};  // the article list
};

// What the public commands use of the application.
struct PublicServices {
    const catalog::CatalogSlot& catalog;
    net::HttpClient http;
    PublicTuning tuning;
};

// The catalog's `links.website`, copied under the read lock; empty before the first catalog.
std::string read_site_base(const catalog::CatalogSlot& catalog);

// GET "{base without trailing '/'}/api/v1/{path}" with Accept: application/json. An empty base is the
// Msg "у каталога нет адреса сайта" (nothing sent); an address require_https refuses is its Msg; a
// failed exchange or a status from 400 to 599 is Http. Any other status hands the body back.
asio::awaitable<Result<std::string>> site_get_json(net::HttpClient http, std::string base, std::string path,
                                                   std::chrono::milliseconds limit);

// The replies of the two commands read from a body; a body of another shape is Json.
Result<nlohmann::ordered_json> launch_at_reply(std::string_view body);    // text or null
Result<nlohmann::ordered_json> realm_status_reply(std::string_view body);  // [{name, online}]

asio::awaitable<Result<nlohmann::ordered_json>> launch_at(PublicServices s);
asio::awaitable<Result<nlohmann::ordered_json>> realm_status(PublicServices s);

}  // namespace orv::site
