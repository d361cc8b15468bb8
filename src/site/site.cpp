#include "site/site.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/checks.hpp"
#include "core/text.hpp"
#include "net/url.hpp"

using ojson = nlohmann::ordered_json;

namespace orv::site {

namespace {

const char* const kBadAddress = "неверный адрес товара";
const char* const kRefusedSignIn = "сайт не принял вход из лаунчера";
const char* const kPurchaseUncertain =
    "сайт не ответил, но покупка могла пройти. Проверьте баланс, прежде чем повторять";

bool valid_segment(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The whole address of the request, or the player's text of why there is none.
Result<std::string> request_url(const std::string& base, const SiteRequest& rq) {
    ORV_CHECK(require_https(base));
    std::string path;
    for (const auto& seg : rq.segments) {
        if (!valid_segment(seg)) return Error::msg(kBadAddress);
        if (!path.empty()) path += '/';
        path += seg;
    }
    std::string_view root = base;
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    std::string url = fmt::format("{}/api/v1/{}", root, path);
    if (!net::Url::parse(url)) return Error::msg("не удалось разобрать адрес сайта: " + url);
    if (!rq.query.empty()) url += "?" + form_encode(rq.query);
    return url;
}

// A token to send, none for signed out, or the renewal's failure.
asio::awaitable<Result<std::optional<std::string>>> renew(const SiteServices& s, const account::IdConfig& config,
                                                          std::optional<std::string> rejected) {
    auto renewing = account::renew_session(s.session, config, s.http, std::move(rejected), s.account_tuning);
    auto r = co_await std::move(renewing);
    if (auto* t = std::get_if<account::Renewal::Token>(&r.v)) co_return std::optional<std::string>(t->access_token);
    if (auto* u = std::get_if<account::Renewal::Unreachable>(&r.v)) co_return Error::msg(u->why);
    co_return std::optional<std::string>();
}

Error body_error(const std::string& why) {
    return Error::http("error decoding response body", {why});
}

}  // namespace

std::string_view default_site_base() { return ORV_SITE_URL; }

std::string site_language(std::string_view ui_language) {
    std::string_view part = ui_language.substr(0, ui_language.find_first_of("_-"));
    if (part == "ru" || part == "fr") return std::string(part);
    if (part.empty()) return "ru";
    return "en";
}

ojson site_reply(std::optional<ojson> data) {
    if (!data) return ojson{{"state", "signed_out"}};
    return ojson{{"state", "ok"}, {"data", std::move(*data)}};
}

std::string site_error_text(bool purchase, const Error& e) {
    const auto* h = e.get<Error::Http>();
    if (purchase && !(h && (h->connect || h->building))) return kPurchaseUncertain;
    return error_text(e);
}

std::string too_many_requests_text(const std::optional<std::string>& retry_after) {
    std::optional<std::uint64_t> secs;
    if (retry_after) {
        std::string_view v = *retry_after;
        if (!v.empty() && v.front() == '+') v.remove_prefix(1);
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (!v.empty() && ec == std::errc() && end == v.data() + v.size() && v.front() != '-' && v.front() != '+')
            secs = n;
    }
    if (!secs || *secs == 0) return "слишком много запросов, попробуйте чуть позже";
    if (*secs <= 90) return fmt::format("слишком много запросов, подождите {} с", *secs);
    return fmt::format("слишком много запросов, подождите {} мин", *secs / 60 + (*secs % 60 ? 1 : 0));
}

std::string refusal_text(long status, std::string_view body) {
    auto j = ojson::parse(body, nullptr, false);
    if (j.is_object())
        if (auto m = j.find("message"); m != j.end() && m->is_string()) return m->get<std::string>();
    return "сайт ответил " + net::status_text(status);
}

asio::awaitable<SiteOutcome> site_request(const SiteServices& s, SiteRequest rq) {
    auto checking = account::has_profile(s.session);
    if (!co_await std::move(checking)) co_return std::optional<ojson>();
    const account::IdConfig config = account::id_config(s.env);
    // The address does not depend on the token: a malformed one fails before anything is sent.
    ORV_CO_TRY(const std::string url, request_url(s.config.base, rq));

    auto taking = account::current_session(s.session);
    std::optional<std::string> token = co_await std::move(taking);
    const std::optional<std::string> rejected = token;
    bool fresh = !token;
    if (!token) {
        auto renewing = renew(s, config, rejected);
        ORV_CO_TRY(auto renewed, co_await std::move(renewing));
        if (!renewed) co_return std::optional<ojson>();
        token = std::move(renewed);
    }

    const std::string body = rq.body ? rq.body->dump() : std::string();
    net::HttpClient http = s.http;  // a shared handle
    for (;;) {
        net::Request req;
        req.method = rq.method;
        req.url = url;
        req.headers = {{"Authorization", "Bearer " + *token}, {"Accept", "application/json"}};
        if (rq.body) {
            req.headers.emplace_back("Content-Type", "application/json");
            req.body = body;
        }
        req.timeout = rq.purchase ? s.config.tuning.purchase_limit : s.config.tuning.request_limit;
        auto sending = http.send(std::move(req));
        auto sent = co_await std::move(sending);
        if (!sent.ok()) co_return Error::msg(site_error_text(rq.purchase, sent.error()));
        const net::Response& r = *sent;

        if (r.status == 401 || r.status == 403) {
            if (fresh) co_return Error::msg(kRefusedSignIn);
            fresh = true;
            auto renewing = renew(s, config, rejected);
            ORV_CO_TRY(auto renewed, co_await std::move(renewing));
            if (!renewed) co_return std::optional<ojson>();
            token = std::move(renewed);
            continue;
        }
        if (r.status == 429) co_return Error::msg(too_many_requests_text(r.header("Retry-After")));
        if (r.status >= 200 && r.status <= 299) {
            auto data = ojson::parse(r.body, nullptr, false);
            if (data.is_discarded())
                co_return Error::msg(site_error_text(rq.purchase, body_error(r.body.empty() ? "empty body" : "not JSON")));
            co_return std::optional<ojson>(std::move(data));
        }
        co_return Error::msg(refusal_text(r.status, r.body));
    }
}

}  // namespace orv::site
