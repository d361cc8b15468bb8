#pragma once
// A loopback OpenID Connect provider for the account tests, on HttpServer:
//
//   orv::test::OidcProvider idp("client-1");
//   env ORVELLIN_ID_ISSUER = idp.issuer(), ORVELLIN_ID_CLIENT = "client-1"
//   idp.set([](auto& s) { s.id_exp_offset = -61; });     // switches for faults
//   idp.live_access_token(tok), idp.revoked(), idp.token_requests()
//
// /authorize checks client id, loopback redirect URI, scope and S256, then answers 302 to the redirect
// URI with code and state (or error=access_denied). /token checks the code for real (single use, same
// redirect URI, SHA-256 of the verifier = challenge) and rotates refresh tokens (a spent one gets
// 400 invalid_grant). id_tokens are RS256 with a per-run RSA key served at /jwks.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/http_server.hpp"

namespace orv::test {

class OidcProvider {
public:
    struct Switches {
        // Discovery.
        bool other_issuer = false;       // the document names another issuer
        bool trailing_slash = false;     // issuer() and the document's issuer end in "/"
        bool revocation_42 = false;      // "revocation_endpoint": 42
        bool revocation_plain_http = false;  // plain http to a host that is not loopback
        bool no_revocation = false;
        // /authorize.
        bool deny = false;  // error=access_denied
        // /token.
        int token_status = 0;                    // answer every token request with this status (JSON error)
        std::optional<std::string> token_redirect;  // 307 to this address instead
        bool omit_refresh_token = false;
        // id_token.
        std::int64_t id_exp_offset = 300;  // exp = now + offset
        bool aud_array = false;            // ["other", client id]
        std::optional<std::string> aud, iss, nonce;
        std::optional<std::string> kid = std::string("k1");  // none: no "kid" in the header
        std::string alg = "RS256";         // "none" and "HS256" (keyed with the public key) too
        bool flip_signature = false;
        bool second_key = false;           // the key set holds a second RSA key (kid "k2")
        // /userinfo.
        std::string name = "Игрок Один";
        std::string email = "player@example.org";
        std::string picture = "https://cdn.example.org/p.png";
    };

    explicit OidcProvider(std::string client_id = "launcher-test-client");
    ~OidcProvider();

    std::string issuer() const;
    std::string url(std::string_view path) const { return server_.url(path); }
    const std::string& client_id() const { return client_id_; }
    HttpServer& server() { return server_; }

    void set(const std::function<void(Switches&)>& change);

    bool live_access_token(const std::string& token) const;
    // Every access token handed out so far stops being live, as when they expire.
    void expire_access_tokens();
    std::vector<std::string> revoked() const;
    std::size_t token_requests(const std::string& grant = "") const;
    std::size_t authorize_requests() const;
    // Tokens handed out so far (for checking they never reach a log).
    std::vector<std::string> issued_secrets() const;
    // A refresh token of a fresh session, as a sign-in would leave it.
    std::string mint_refresh_token();
    // A signed id_token with the current switches.
    std::string id_token(const std::string& nonce) const;
    std::string jwks() const;
    // The RSA public key as DER (SubjectPublicKeyInfo), the HS256 secret of the forged tokens.
    std::string public_key_der() const;

private:
    struct Grant {
        std::string redirect_uri, challenge, nonce;
        bool used = false;
    };
    struct Key;
    Reply discovery();
    Reply authorize(const ServerRequest& rq);
    Reply token(const ServerRequest& rq);
    Reply userinfo(const ServerRequest& rq);
    Reply revoke(const ServerRequest& rq);
    std::string fresh(const char* prefix);
    std::string sign_id_token(const Switches& sw, const std::string& nonce) const;
    Reply tokens_reply(const std::string& nonce, bool with_id_token);

    std::string client_id_;
    std::unique_ptr<Key> key_, key2_;
    mutable std::mutex mu_;
    Switches sw_;
    std::map<std::string, Grant> codes_;
    std::set<std::string> live_access_, live_refresh_, spent_refresh_;
    std::vector<std::string> revoked_, secrets_;
    std::map<std::string, std::size_t> token_requests_;
    std::size_t authorize_requests_ = 0;
    std::uint64_t counter_ = 0;
    HttpServer server_;
};

}  // namespace orv::test
