#pragma once
// Client of Orvellin ID, the OpenID Connect provider: configuration, discovery, refresh, user info and
// revocation. Stateless: every call reads what it needs and gives a value.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/tuning.hpp"
#include "core/env.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace orv::account {

// Built-in values (build settings).
std::string_view default_issuer();
std::string_view default_client_id();

struct IdConfig {
    std::string issuer;
    std::string client_id;
};

// The variable trimmed of Unicode white space when it is set, valid UTF-8 and not blank; else `fallback`.
std::string read_id_setting(const EnvLookup& env, const std::string& name, std::string_view fallback);
// ORVELLIN_ID_ISSUER and ORVELLIN_ID_CLIENT over the built-in values; read anew for every operation.
IdConfig id_config(const EnvLookup& env);

struct DiscoveryDocument {
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string userinfo_endpoint;
    std::string jwks_uri;
    std::optional<std::string> revocation_endpoint;
};

struct UserInfo {
    std::string display_name;
    std::string email;
    std::string picture;  // an https address or empty
};

struct Session {
    std::string access_token;
    std::string refresh_token;
    std::string display_name;
    std::string email;
    std::string picture;
};

struct RefreshError {
    enum class Kind { Refused, Unreachable };
    Kind kind;
    std::string why;  // for the log
};

// A value, or why the provider gave none.
template <class T>
using OrRefreshError = std::variant<T, RefreshError>;

// Body that is not JSON: the Http error the callers report.
Error body_not_json(const net::Response& r, std::string_view what);
// The reply body as JSON, or body_not_json.
Result<nlohmann::json> reply_json(const net::Response& r);

asio::awaitable<Result<DiscoveryDocument>> discover_provider(net::HttpClient http, IdConfig config,
                                                             Tuning tuning = {});
// The endpoint at `key` after the address policy; "сайт входа вернул некорректный ответ" when missing.
Result<std::string> required_endpoint(const nlohmann::json& doc, std::string_view key);
// Both tokens of a token reply, when both are strings.
std::optional<std::pair<std::string, std::string>> token_pair(const nlohmann::json& reply);
// The provider's reply that is not what the protocol says.
inline constexpr const char* kBadProviderReply = "сайт входа вернул некорректный ответ";

// The "error" string of a JSON reply body, when there is one.
std::optional<std::string> oauth_error_code(const net::Response& r);
// The provider's "error" text, else the status text ("400 Bad Request").
std::string oauth_error_text(const net::Response& r);

asio::awaitable<OrRefreshError<UserInfo>> fetch_userinfo(net::HttpClient http, std::string endpoint,
                                                               std::string access_token, Tuning tuning = {});
asio::awaitable<OrRefreshError<Session>> refresh_session(net::HttpClient http, IdConfig config,
                                                               std::string refresh_token, Tuning tuning = {});
// Logs a failed revocation; never fails.
asio::awaitable<void> revoke_token(net::HttpClient http, IdConfig config, std::string token, Tuning tuning = {});

// A form POST that carries a secret: no redirect is followed.
net::Request secret_form_post(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs,
                              const Tuning& tuning);

}  // namespace orv::account
