/*
 * Answers a test's site requests through one handler, registered as the server's fallback. A
 * request meets the public scripts first, then the check of its bearer token against the provider,
 * then the scripts behind that check, and last an echo of itself. Scripts, seen tokens and the
 * refusal count share one mutex, so a test can change or read them while requests are served.
 */
#include "support/site_api.hpp"

#include <nlohmann/json.hpp>

namespace orv::test {

namespace {
constexpr std::string_view kApi = "/api/v1/";
constexpr std::string_view kBearer = "Bearer ";
}  // namespace

SiteApi::SiteApi(const OidcProvider& idp) : idp_(idp) {
    server_.fallback([this](const ServerRequest& rq) { return handle(rq); });
}

void SiteApi::script(const std::string& path, Handler handler) {
    std::lock_guard lk(mu_);
    scripts_[path] = std::move(handler);
}

void SiteApi::script(const std::string& path, Reply reply) {
    script(path, [reply](const ServerRequest&) { return reply; });
}

void SiteApi::script_public(const std::string& path, Handler handler) {
    std::lock_guard lk(mu_);
    public_[path] = std::move(handler);
}

void SiteApi::script_public(const std::string& path, Reply reply) {
    script_public(path, [reply](const ServerRequest&) { return reply; });
}

std::size_t SiteApi::refused_tokens() const {
    std::lock_guard lk(mu_);
    return refused_;
}

std::vector<std::string> SiteApi::tokens() const {
    std::lock_guard lk(mu_);
    return tokens_;
}

Reply SiteApi::handle(const ServerRequest& rq) {
    auto auth = rq.header("Authorization").value_or("");
    std::string token = auth.rfind(kBearer, 0) == 0 ? auth.substr(kBearer.size()) : std::string();
    Handler h;
    {
        std::lock_guard lk(mu_);
        std::string below = rq.path.rfind(kApi, 0) == 0 ? rq.path.substr(kApi.size()) : rq.path;
        if (auto it = public_.find(below); it != public_.end()) h = it->second;
    }
    // The handler was copied under the lock and runs after its release, so a script may call
    // script() or tokens() without deadlocking on the non-recursive mutex.
    if (h) return h(rq);
    {
        std::lock_guard lk(mu_);
        // A missing header or another scheme adds an empty string here.
        tokens_.push_back(token);
        if (token.empty() || !idp_.live_access_token(token)) {
            ++refused_;
            return Reply{.status = 401, .headers = {{"Content-Type", "application/json"}},
                         .body = R"({"message":"token not accepted"})"};
        }
        std::string path = rq.path.rfind(kApi, 0) == 0 ? rq.path.substr(kApi.size()) : rq.path;
        if (auto it = scripts_.find(path); it != scripts_.end()) h = it->second;
    }
    if (h) return h(rq);
    // Exceptions are off: a body that is not JSON comes back discarded and is echoed as a plain
    // string, an empty one as null.
    auto body = nlohmann::ordered_json::parse(rq.body, nullptr, false);
    nlohmann::ordered_json echo = {{"method", rq.method},
                                   {"path", rq.path},
                                   {"query", rq.query},
                                   {"body", rq.body.empty() ? nlohmann::ordered_json(nullptr)
                                            : body.is_discarded() ? nlohmann::ordered_json(rq.body) : body}};
    return Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = echo.dump()};
}

}  // namespace orv::test
