#pragma once
// Requests to the site API signed with the account's access token: the token comes from the session
// store and is renewed there (at most once per request, under the store's lock); the token goes to the
// site's own origin only and never into a log line or an error text.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/session_store.hpp"
#include "account/tuning.hpp"
#include "core/env.hpp"
#include "core/form.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace orv::site {

// The built-in site origin (build setting ORV_SITE_URL).
std::string_view default_site_base();

// Time limits of a signed request, each for the whole exchange, body included. Tests shrink them; the
// product never does.
struct SiteTuning {
    std::chrono::milliseconds request_limit{15'000};
    std::chrono::milliseconds purchase_limit{45'000};
};

// Built-in settings of the signed requests; tests bring their own site.
struct SiteConfig {
    std::string base = std::string(default_site_base());  // SITE_BASE
    SiteTuning tuning;
};

// Id of the game whose client runs, or none; must never fail.
using RunningGame = std::function<std::optional<std::string>()>;

// What the site commands use of the application: the session store and the shared services.
struct SiteServices {
    account::SessionStore& session;
    net::HttpClient http;
    EnvLookup env;                   // the account-service settings are read anew for every request
    account::Tuning account_tuning;  // the renewal's limits
    SiteConfig config;
    // The account subsystem tells which game runs; without it, nothing does.
    RunningGame running_game = [] { return std::optional<std::string>(); };
};

struct SiteRequest {
    std::vector<std::string> segments;  // below "/api/v1/"
    FormPairs query;                    // in sending order
    std::optional<nlohmann::json> body;  // sent as JSON, keys sorted
    std::string method = "GET";
    bool purchase = false;  // the longer limit and the purchase-uncertain failure text
};

// Success: the site's data, or none for signed out. Failure: always Msg with the player's text.
using SiteOutcome = Result<std::optional<nlohmann::ordered_json>>;

// "ru" and "fr" for those languages (the part before the first "_" or "-", case-sensitive), "ru" for
// an empty part, "en" for anything else.
std::string site_language(std::string_view ui_language);

asio::awaitable<SiteOutcome> site_request(const SiteServices& s, SiteRequest rq);

// {"state":"ok","data":value} for a value, {"state":"signed_out"} for none.
nlohmann::ordered_json site_reply(std::optional<nlohmann::ordered_json> data);

// A failed exchange: the purchase-uncertain text for a purchase that may have reached the site (not a
// connect failure, not a request that could not be built), else the full "сетевая ошибка: …" text.
std::string site_error_text(bool purchase, const Error& e);

// The answer to 429 for a Retry-After header value (none when absent).
std::string too_many_requests_text(const std::optional<std::string>& retry_after);
// The answer to a status the site refused with: the body's string "message", else "сайт ответил …".
std::string refusal_text(long status, std::string_view body);

}  // namespace orv::site
