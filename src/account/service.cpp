/*
 * Talks to the OpenID Connect provider over HTTP and turns its replies into plain values.
 * Addresses come from the discovery document, which refresh_session and revoke_token fetch anew on
 * each call; a refresh then posts the refresh token and asks for user info with the new access
 * token. Replies to those two requests pass through `judge`, which separates a token the provider
 * rejected from trouble that may pass. Keep that split intact: only a rejection says something
 * about the token itself.
 */
#include "account/service.hpp"

#include <fmt/format.h>

#include "core/checks.hpp"
#include "core/form.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

#ifndef ORV_ID_ISSUER_URL
#error "ORV_ID_ISSUER_URL must be defined by the build"
#endif
#ifndef ORV_ID_CLIENT_ID
#error "ORV_ID_CLIENT_ID must be defined by the build"
#endif

using json = nlohmann::json;

namespace orv::account {

namespace {

constexpr const char* kBadReply = kBadProviderReply;

// Method and redirect handling stay at the defaults of net::Request; forms that carry a token are
// built by secret_form_post instead.
net::Request get_request(std::string url, const Tuning& t) {
    net::Request r;
    r.url = std::move(url);
    r.timeout = t.request_limit;
    return r;
}

RefreshError unreachable(std::string why) { return {RefreshError::Kind::Unreachable, std::move(why)}; }

// A reply of a refresh or user-info request: the statuses in `refused` reject the token, any other
// failure leaves it for a later try.
OrRefreshError<json> judge(const Result<net::Response>& reply, long refused_a, long refused_b) {
    if (!reply) return unreachable(error_text(reply.error()));
    // The rejecting statuses differ by request: a 400 is `Refused` for a refresh, which passes 400
    // and 401, but `Unreachable` for user info, which passes 401 and 403.
    if (reply->status == refused_a || reply->status == refused_b)
        return RefreshError{RefreshError::Kind::Refused, oauth_error_text(*reply)};
    // An unfollowed redirect lands here as well, for instance a 302 from the token endpoint, where
    // redirects are off.
    if (reply->status < 200 || reply->status > 299)
        return unreachable(fmt::format("сайт входа ответил {}", net::status_text(reply->status)));
    auto body = reply_json(*reply);
    if (!body) return unreachable(error_text(body.error()));
    return std::move(*body);
}

}  // namespace

std::string_view default_issuer() { return ORV_ID_ISSUER_URL; }
std::string_view default_client_id() { return ORV_ID_CLIENT_ID; }

std::string read_id_setting(const EnvLookup& env, const std::string& name, std::string_view fallback) {
    if (auto v = env(name); v && text::is_valid_utf8(*v)) {
        auto t = text::trim_space(*v);
        if (!t.empty()) return std::string(t);
    }
    return std::string(fallback);
}

IdConfig id_config(const EnvLookup& env) {
    return {read_id_setting(env, "ORVELLIN_ID_ISSUER", default_issuer()),
            read_id_setting(env, "ORVELLIN_ID_CLIENT", default_client_id())};
}

Error body_not_json(const net::Response& r, std::string_view what) {
    // Query and fragment are cut off so that values carried there stay out of the error text:
    // `/token?code=1` becomes `/token`. Without either mark `cut` is npos and the whole address is
    // kept.
    auto cut = r.final_url.find_first_of("?#");
    return Error::http(fmt::format("error decoding response body ({})", r.final_url.substr(0, cut)),
                       {std::string(what)});
}

Result<json> reply_json(const net::Response& r) {
    try {
        return json::parse(r.body);
    } catch (const json::exception& e) {
        return body_not_json(r, e.what());
    }
}

Result<std::string> required_endpoint(const json& doc, std::string_view key) {
    if (!doc.is_object()) return Error::msg(kBadReply);
    auto it = doc.find(std::string(key));
    if (it == doc.end() || !it->is_string()) return Error::msg(kBadReply);
    std::string url = it->get<std::string>();
    ORV_CHECK(require_https(url));
    return url;
}

asio::awaitable<Result<DiscoveryDocument>> discover_provider(net::HttpClient http, IdConfig config, Tuning tuning) {
    ORV_CO_CHECK(require_https(config.issuer));
    // Trailing slashes are dropped for building the address only. The comparison below uses
    // `config.issuer` as configured, so an issuer ending in `/` must be named with that slash in
    // the document.
    std::string base = config.issuer;
    while (!base.empty() && base.back() == '/') base.pop_back();
    auto sent = http.send(get_request(base + "/.well-known/openid-configuration", tuning));
    auto reply = co_await std::move(sent);
    if (!reply) co_return std::move(reply).error();
    ORV_CO_TRY(auto ok_reply, net::check_status(std::move(*reply)));
    ORV_CO_TRY(json doc, reply_json(ok_reply));
    // contains() has to come before the lookup, since operator[] on a non-const object would
    // insert a missing key. The exact match keeps the endpoints of another issuer from being
    // taken.
    if (!doc.is_object() || !doc.contains("issuer") || !doc["issuer"].is_string() ||
        doc["issuer"].get<std::string>() != config.issuer)
        co_return Error::msg("сайт входа назвал другого издателя (issuer)");
    DiscoveryDocument d;
    // Revocation is optional: a key that is absent or not a string leaves the field empty. A
    // string is held to the same address policy as the other endpoints, and failing it fails the
    // discovery.
    if (auto it = doc.find("revocation_endpoint"); it != doc.end() && it->is_string()) {
        ORV_CO_TRY(d.revocation_endpoint, required_endpoint(doc, "revocation_endpoint"));
    }
    // These four are required whatever the caller uses: without `jwks_uri` a refresh fails as
    // well, though it doesn't read that field.
    ORV_CO_TRY(d.authorization_endpoint, required_endpoint(doc, "authorization_endpoint"));
    ORV_CO_TRY(d.token_endpoint, required_endpoint(doc, "token_endpoint"));
    ORV_CO_TRY(d.userinfo_endpoint, required_endpoint(doc, "userinfo_endpoint"));
    ORV_CO_TRY(d.jwks_uri, required_endpoint(doc, "jwks_uri"));
    co_return d;
}

std::optional<std::pair<std::string, std::string>> token_pair(const json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto a = reply.find("access_token");
    auto r = reply.find("refresh_token");
    if (a == reply.end() || r == reply.end() || !a->is_string() || !r->is_string()) return std::nullopt;
    return std::pair{a->get<std::string>(), r->get<std::string>()};
}

// A body that isn't JSON, such as an HTML error page, gives none instead of an error.
// `{"error":"invalid_grant"}` gives `invalid_grant`.
std::optional<std::string> oauth_error_code(const net::Response& r) {
    try {
        json body = json::parse(r.body);
        if (body.is_object()) {
            auto it = body.find("error");
            if (it != body.end() && it->is_string()) return it->get<std::string>();
        }
    } catch (const json::exception&) {
    }
    return std::nullopt;
}

std::string oauth_error_text(const net::Response& r) {
    return oauth_error_code(r).value_or(net::status_text(r.status));
}

net::Request secret_form_post(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs,
                              const Tuning& tuning) {
    net::Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    r.body = form_encode(pairs);
    r.timeout = tuning.request_limit;
    // A 307 or 308 would repeat the body, with its token, at the new address.
    r.follow_redirects = false;
    return r;
}

asio::awaitable<OrRefreshError<UserInfo>> fetch_userinfo(net::HttpClient http, std::string endpoint,
                                                         std::string access_token, Tuning tuning) {
    net::Request rq = get_request(std::move(endpoint), tuning);
    rq.headers = {{"Authorization", "Bearer " + access_token}};
    auto sent = http.send(std::move(rq));
    auto reply = co_await std::move(sent);
    auto judged = judge(reply, 401, 403);
    if (auto* e = std::get_if<RefreshError>(&judged)) co_return *e;
    UserInfo info;
    const json& b = std::get<json>(judged);
    // A reply that is JSON but no object makes each lookup none, so the result is a UserInfo of
    // empty texts, not a failure.
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!b.is_object()) return std::nullopt;
        auto it = b.find(key);
        if (it == b.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto non_blank = [](const std::optional<std::string>& v) { return v && !text::trim_space(*v).empty(); };
    info.email = text_of("email").value_or("");
    // Blank texts are passed over: a `name` of two spaces and a `preferred_username` of `neo` give
    // `neo`. The chosen text is kept untrimmed, and with no e-mail to fall back on the display
    // name is empty.
    if (auto name = text_of("name"); non_blank(name))
        info.display_name = *name;
    else if (auto user = text_of("preferred_username"); non_blank(user))
        info.display_name = *user;
    else
        info.display_name = info.email;
    // rfind from position 0 is a prefix test. A picture with any other scheme is left out without
    // failing the request.
    if (auto pic = text_of("picture"); pic && pic->size() > 7 && pic->rfind("https://", 0) == 0) info.picture = *pic;
    co_return info;
}

asio::awaitable<OrRefreshError<Session>> refresh_session(net::HttpClient http, IdConfig config,
                                                         std::string refresh_token, Tuning tuning) {
    auto found = discover_provider(http, config, tuning);
    auto doc = co_await std::move(found);
    // Every discovery failure, a wrong issuer included, is `Unreachable`: the refresh token hasn't
    // been sent yet, so nothing was learned about it.
    if (!doc) co_return unreachable(error_text(doc.error()));
    auto sent = http.send(secret_form_post(doc->token_endpoint,
                                           {{"grant_type", "refresh_token"},
                                            {"client_id", config.client_id},
                                            {"refresh_token", refresh_token}},
                                           tuning));
    auto reply = co_await std::move(sent);
    auto judged = judge(reply, 400, 401);
    if (auto* e = std::get_if<RefreshError>(&judged)) co_return *e;
    auto tokens = token_pair(std::get<json>(judged));
    if (!tokens) co_return unreachable(kBadReply);
    auto asked = fetch_userinfo(http, doc->userinfo_endpoint, tokens->first, tuning);
    auto info = co_await std::move(asked);
    if (auto* e = std::get_if<RefreshError>(&info)) co_return *e;
    auto& u = std::get<UserInfo>(info);
    co_return Session{std::move(tokens->first), std::move(tokens->second), std::move(u.display_name),
                      std::move(u.email), std::move(u.picture)};
}

asio::awaitable<void> revoke_token(net::HttpClient http, IdConfig config, std::string token, Tuning tuning) {
    auto found = discover_provider(http, config, tuning);
    auto doc = co_await std::move(found);
    // Without a known endpoint there is nowhere to send the token, and the call ends with no log
    // line of its own.
    if (!doc || !doc->revocation_endpoint) co_return;
    auto sent = http.send(
        secret_form_post(*doc->revocation_endpoint, {{"client_id", config.client_id}, {"token", token}}, tuning));
    auto reply = co_await std::move(sent);
    if (!reply) {
        log::warn(log::kOrvellinId, "Orvellin ID: revocation failed", {log::field("error", reply.error())});
    } else if (reply->status >= 400 && reply->status <= 599) {
        log::warn(log::kOrvellinId, "Orvellin ID: revocation failed",
                  {log::field("error", net::status_error(reply->status, reply->final_url))});
    }
}

}  // namespace orv::account
