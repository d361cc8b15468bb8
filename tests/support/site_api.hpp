#pragma once
// A loopback site API for the signed site requests, on HttpServer:
//
//   orv::test::OidcProvider idp;
//   orv::test::SiteApi site(idp);                    // site.base() is the SITE_BASE of the test
//   site.script("shop/x1/15/purchase", Reply{...});  // path below /api/v1/; a handler works too
//   site.requests()                                  // method, path, query, headers and body of each
//
// Every request must carry "Authorization: Bearer <token>" with a token the provider handed out and
// still counts as live; anything else gets 401 before any script runs. An unscripted path answers
// 200 with {"method", "path", "query", "body"} as it arrived.
//
// The public API needs no token: site.script_public("server-status", Reply{...}) answers that path
// whatever the request carries (requests() shows what it carried).
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/oidc_provider.hpp"

namespace orv::test {

class SiteApi {
public:
    using Handler = std::function<Reply(const ServerRequest&)>;

    explicit SiteApi(const OidcProvider& idp);

    // "http://127.0.0.1:PORT", no trailing slash.
    std::string base() const { return server_.url(); }
    HttpServer& server() { return server_; }

    void script(const std::string& path, Handler handler);
    void script(const std::string& path, Reply reply);
    void script_public(const std::string& path, Handler handler);
    void script_public(const std::string& path, Reply reply);

    std::vector<ServerRequest> requests() const { return server_.requests(); }
    std::size_t request_count() const { return server_.request_count(); }
    // Requests answered 401 for their token.
    std::size_t refused_tokens() const;
    // Bearer tokens seen, in arrival order (refused ones included).
    std::vector<std::string> tokens() const;

private:
    Reply handle(const ServerRequest& rq);

    const OidcProvider& idp_;
    mutable std::mutex mu_;
    std::map<std::string, Handler> scripts_;
    std::map<std::string, Handler> public_;
    std::vector<std::string> tokens_;
    std::size_t refused_ = 0;
    HttpServer server_;
};

}  // namespace orv::test
