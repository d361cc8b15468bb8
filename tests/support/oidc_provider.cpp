/*
 * Plays an OpenID Connect provider on the loopback test server: a login gets a one-time code, the
 * token endpoint trades it for access, refresh and ID tokens, and the access token then opens the
 * user info and game ticket endpoints. Switches set by the test bend individual answers. Handlers
 * run on server threads while the test changes switches and reads counters, so that shared state
 * is guarded by mu_. Helpers that mint tokens expect the caller to hold the lock already, while
 * most public accessors take it themselves.
 */
#include "support/oidc_provider.hpp"

#include <chrono>

#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include "core/base64.hpp"
#include "core/form.hpp"

namespace orv::test {

using json = nlohmann::json;

// Owns one RSA key pair, used to sign ID tokens and to publish its public half as a JWK.
struct OidcProvider::Key {
    EVP_PKEY* pkey = nullptr;
    Key() : pkey(EVP_RSA_gen(2048)) {
        if (!pkey) throw std::runtime_error("RSA key generation failed");
    }
    ~Key() { EVP_PKEY_free(pkey); }
    // Gives a key number as base64url of its big-endian bytes without leading zeros, the form a
    // JWK needs. The usual exponent 65537 is the bytes 01 00 01 and becomes "AQAB". OpenSSL
    // allocates the BIGNUM because bn starts null, so it is freed here.
    std::string param(const char* name) const {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(pkey, name, &bn);
        std::vector<std::uint8_t> b(static_cast<std::size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, b.data());
        BN_free(bn);
        return base64url_encode(b);
    }
    std::string sign(std::string_view input) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t len = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey);
        // With a null buffer this call only reports the largest signature size; the second call
        // signs and sets the real length.
        EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        std::string sig(len, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        EVP_MD_CTX_free(ctx);
        sig.resize(len);
        return sig;
    }
    json jwk(const std::string& kid) const {
        return {{"kty", "RSA"}, {"kid", kid}, {"use", "sig"}, {"alg", "RS256"}, {"n", param(OSSL_PKEY_PARAM_RSA_N)},
                {"e", param(OSSL_PKEY_PARAM_RSA_E)}};
    }
};

namespace {

// The first pair with the name wins. An absent name gives nullopt, which compares unequal to any
// string, so callers can check a required parameter in one step.
std::optional<std::string> pair_of(const FormPairs& pairs, std::string_view name) {
    for (const auto& [k, v] : pairs)
        if (k == name) return v;
    return std::nullopt;
}

Reply json_reply(int status, const json& body) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
    r.body = body.dump();
    return r;
}

Reply oauth_error(int status, const std::string& error) { return json_reply(status, {{"error", error}}); }

bool loopback_callback(const std::string& uri) {
    const std::string head = "http://127.0.0.1:";
    if (uri.rfind(head, 0) != 0) return false;
    std::size_t i = head.size(), digits = 0;
    while (i < uri.size() && uri[i] >= '0' && uri[i] <= '9') ++i, ++digits;
    return digits > 0 && uri.substr(i) == "/callback";
}

// The PKCE S256 transform: the 32-byte digest takes 43 base64url characters without padding, the
// challenge length that authorize demands.
std::string s256(const std::string& verifier) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(verifier.data(), verifier.size(), md, &len, EVP_sha256(), nullptr);
    return base64url_encode(std::span<const std::uint8_t>(md, len));
}

}  // namespace

OidcProvider::OidcProvider(std::string client_id)
    : client_id_(std::move(client_id)), key_(std::make_unique<Key>()), key2_(std::make_unique<Key>()) {
    // The handlers capture this and run on server threads, so the provider must stay at one
    // address while the server is up.
    server_.route("/.well-known/openid-configuration", [this](const ServerRequest&) { return discovery(); });
    server_.route("/authorize", [this](const ServerRequest& rq) { return authorize(rq); });
    server_.route("/token", [this](const ServerRequest& rq) { return token(rq); });
    server_.route("/userinfo", [this](const ServerRequest& rq) { return userinfo(rq); });
    server_.route("/revoke", [this](const ServerRequest& rq) { return revoke(rq); });
    server_.route("/oauth/game/ticket", [this](const ServerRequest& rq) { return game_ticket(rq); });
    server_.route("/jwks", [this](const ServerRequest&) { return json_reply(200, json::parse(jwks())); });
}

OidcProvider::~OidcProvider() = default;

std::string OidcProvider::issuer() const {
    std::lock_guard lk(mu_);
    return server_.url(sw_.trailing_slash ? "/" : "");
}

// The change runs under mu_, so a request sees all of it or none. The callback must not call
// methods here that lock mu_ themselves.
void OidcProvider::set(const std::function<void(Switches&)>& change) {
    std::lock_guard lk(mu_);
    change(sw_);
}

bool OidcProvider::live_access_token(const std::string& token) const {
    std::lock_guard lk(mu_);
    return live_access_.count(token) > 0;
}

// Refresh tokens stay live, so a client turned away with 401 can still obtain a new access token.
void OidcProvider::expire_access_tokens() {
    std::lock_guard lk(mu_);
    live_access_.clear();
}

std::vector<std::string> OidcProvider::revoked() const {
    std::lock_guard lk(mu_);
    return revoked_;
}

std::size_t OidcProvider::token_requests(const std::string& grant) const {
    std::lock_guard lk(mu_);
    if (grant.empty()) {
        std::size_t n = 0;
        for (const auto& [_, c] : token_requests_) n += c;
        return n;
    }
    auto it = token_requests_.find(grant);
    return it == token_requests_.end() ? 0 : it->second;
}

std::size_t OidcProvider::authorize_requests() const {
    std::lock_guard lk(mu_);
    return authorize_requests_;
}

std::vector<std::string> OidcProvider::issued_secrets() const {
    std::lock_guard lk(mu_);
    return secrets_;
}

// Call with mu_ held, since it advances the counter and appends to secrets_. The counter keeps
// values distinct: the first code starts with "code-1-" and encodes "7919" followed by the client
// id.
std::string OidcProvider::fresh(const char* prefix) {
    // Long enough to be found in a log without false hits.
    const std::uint64_t n = ++counter_;
    std::string t = std::string(prefix) + "-" + std::to_string(n) + "-" +
                    base64url_encode(std::string(std::to_string(n * 7919) + client_id_));
    secrets_.push_back(t);
    return t;
}

// The token is live at once, so a test can start from a stored session without going through a
// login.
std::string OidcProvider::mint_refresh_token() {
    std::lock_guard lk(mu_);
    auto rt = fresh("rt");
    live_refresh_.insert(rt);
    return rt;
}

std::string OidcProvider::public_key_der() const {
    unsigned char* der = nullptr;
    int len = i2d_PUBKEY(key_->pkey, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

// Signing uses key_ even when the second key is listed, so k2 is there only to make clients choose
// by kid.
std::string OidcProvider::jwks() const {
    std::lock_guard lk(mu_);
    json keys = json::array({key_->jwk("k1")});
    if (sw_.second_key) keys.push_back(key2_->jwk("k2"));
    return json{{"keys", keys}}.dump();
}

std::string OidcProvider::id_token(const std::string& nonce) const {
    Switches sw;
    {
        std::lock_guard lk(mu_);
        sw = sw_;
    }
    // Signed from a copy after the lock is released; sign_id_token takes no lock because
    // tokens_reply calls it with mu_ held.
    return sign_id_token(sw, nonce);
}

std::string OidcProvider::sign_id_token(const Switches& sw, const std::string& nonce) const {
    std::string iss = sw.iss.value_or(server_.url(sw.trailing_slash ? "/" : ""));
    json header = {{"alg", sw.alg}, {"typ", "JWT"}};
    if (sw.kid) header["kid"] = *sw.kid;
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A negative id_exp_offset makes a token that has already expired: -60 puts exp one minute
    // before iat.
    json payload = {{"iss", iss}, {"sub", "user-1"}, {"exp", now + sw.id_exp_offset}, {"iat", now},
                    {"nonce", sw.nonce.value_or(nonce)}};
    // The array form takes precedence over sw.aud and still contains this client's id beside a
    // foreign one.
    payload["aud"] = sw.aud_array ? json::array({"other-client", client_id_}) : json(sw.aud.value_or(client_id_));
    std::string input = base64url_encode(header.dump()) + "." + base64url_encode(payload.dump());
    std::string sig;
    if (sw.alg == "RS256") {
        sig = key_->sign(input);
    } else if (sw.alg == "HS256") {
        // The MAC key is the public key's DER bytes, which every client can obtain. A client that
        // lets the token header pick the algorithm could accept this token, so tests can check
        // that it is refused.
        std::string secret = public_key_der();
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
        sig.assign(reinterpret_cast<char*>(mac), len);
    }
    // Flipping one bit in the middle keeps the length and encoding valid, so only the signature
    // check can fail. An alg other than RS256 or HS256 leaves the signature empty, and there is
    // nothing to flip.
    if (sw.flip_signature && !sig.empty()) sig[sig.size() / 2] ^= 0x01;
    return input + "." + base64url_encode(sig);
}

Reply OidcProvider::discovery() {
    Switches sw;
    {
        std::lock_guard lk(mu_);
        sw = sw_;
    }
    std::string iss = server_.url(sw.trailing_slash ? "/" : "");
    json doc = {{"issuer", sw.other_issuer ? server_.url("/other") : iss},
                {"authorization_endpoint", server_.url("/authorize")},
                {"token_endpoint", server_.url("/token")},
                {"userinfo_endpoint", server_.url("/userinfo")},
                {"jwks_uri", server_.url("/jwks")},
                {"response_types_supported", {"code"}},
                {"code_challenge_methods_supported", {"S256"}}};
    // The first switch that is set wins: a number where a URL belongs, then a URL without TLS,
    // then no entry at all.
    if (sw.revocation_42)
        doc["revocation_endpoint"] = 42;
    else if (sw.revocation_plain_http)
        doc["revocation_endpoint"] = "http://id.example.org/revoke";
    else if (!sw.no_revocation)
        doc["revocation_endpoint"] = server_.url("/revoke");
    return json_reply(200, doc);
}

Reply OidcProvider::authorize(const ServerRequest& rq) {
    FormPairs q = form_decode(rq.query);
    std::lock_guard lk(mu_);
    ++authorize_requests_;
    auto redirect = pair_of(q, "redirect_uri").value_or("");
    auto state = pair_of(q, "state").value_or("");
    auto challenge = pair_of(q, "code_challenge").value_or("");
    // A bad request gets a plain 400 instead of a redirect, because the redirect address itself
    // may be what failed.
    if (pair_of(q, "client_id") != client_id_ || !loopback_callback(redirect) || pair_of(q, "response_type") != "code" ||
        pair_of(q, "scope") != "openid profile email launcher game:play" ||
        pair_of(q, "code_challenge_method") != "S256" || challenge.size() != 43 || state.empty() ||
        pair_of(q, "nonce").value_or("").empty())
        return text_reply(400, "bad authorization request");
    if (sw_.deny) return redirect_reply(redirect + "?" + form_encode({{"error", "access_denied"}, {"state", state}}));
    std::string code = fresh("code");
    // The code remembers what token must compare later: the redirect address, the challenge and
    // the nonce for the ID token.
    codes_[code] = Grant{redirect, challenge, pair_of(q, "nonce").value_or(""), false};
    return redirect_reply(redirect + "?" + form_encode({{"code", code}, {"state", state}}));
}

// Call with mu_ held. Both tokens are registered as live before the reply is built, so the client
// can use them as soon as it arrives.
Reply OidcProvider::tokens_reply(const std::string& nonce, bool with_id_token) {
    std::string at = fresh("at"), rt = fresh("rt");
    live_access_.insert(at);
    live_refresh_.insert(rt);
    json body = {{"access_token", at}, {"token_type", "Bearer"}, {"expires_in", 3600}};
    if (!sw_.omit_refresh_token) body["refresh_token"] = rt;
    if (with_id_token) body["id_token"] = sign_id_token(sw_, nonce);
    return json_reply(200, body);
}

Reply OidcProvider::token(const ServerRequest& rq) {
    FormPairs f = form_decode(rq.body);
    std::lock_guard lk(mu_);
    std::string grant = pair_of(f, "grant_type").value_or("");
    ++token_requests_[grant];
    // Status 307 tells the client to repeat the POST with its body, so following it would send the
    // code or refresh token to the new address.
    if (sw_.token_redirect) return redirect_reply(*sw_.token_redirect, 307);
    // A forced failure returns before any code or refresh token is consumed, so the same one works
    // once the switch is cleared.
    if (sw_.token_status) return oauth_error(sw_.token_status, "invalid_grant");
    if (pair_of(f, "client_id") != client_id_) return oauth_error(401, "invalid_client");
    if (grant == "authorization_code") {
        auto it = codes_.find(pair_of(f, "code").value_or(""));
        if (it == codes_.end() || it->second.used) return oauth_error(400, "invalid_grant");
        // Marked before the remaining checks, so an attempt with a wrong verifier also uses up the
        // code.
        it->second.used = true;
        if (pair_of(f, "redirect_uri") != it->second.redirect_uri ||
            s256(pair_of(f, "code_verifier").value_or("")) != it->second.challenge)
            return oauth_error(400, "invalid_grant");
        return tokens_reply(it->second.nonce, true);
    }
    if (grant == "refresh_token") {
        std::string rt = pair_of(f, "refresh_token").value_or("");
        // Refresh tokens rotate: erase finds a live one once, and a repeat gets invalid_grant. The
        // reply carries a new pair but no ID token.
        if (!live_refresh_.erase(rt)) return oauth_error(400, "invalid_grant");
        spent_refresh_.insert(rt);
        return tokens_reply("", false);
    }
    return oauth_error(400, "unsupported_grant_type");
}

Reply OidcProvider::userinfo(const ServerRequest& rq) {
    auto auth = rq.header("Authorization").value_or("");
    std::lock_guard lk(mu_);
    const std::string bearer = "Bearer ";
    if (auth.rfind(bearer, 0) != 0 || !live_access_.count(auth.substr(bearer.size())))
        return oauth_error(401, "invalid_token");
    return json_reply(200, {{"sub", "user-1"}, {"name", sw_.name}, {"email", sw_.email}, {"picture", sw_.picture}});
}

Reply OidcProvider::revoke(const ServerRequest& rq) {
    FormPairs f = form_decode(rq.body);
    std::lock_guard lk(mu_);
    if (pair_of(f, "client_id") != client_id_) return oauth_error(401, "invalid_client");
    std::string t = pair_of(f, "token").value_or("");
    // Recorded even when the token is unknown, which still gets 200. Revoking one token of a pair
    // leaves the other live.
    revoked_.push_back(t);
    live_access_.erase(t);
    if (live_refresh_.erase(t)) spent_refresh_.insert(t);
    return json_reply(200, json::object());
}

Reply OidcProvider::game_ticket(const ServerRequest& rq) {
    auto auth = rq.header("Authorization").value_or("");
    const std::string bearer = "Bearer ";
    std::lock_guard lk(mu_);
    std::string token = auth.rfind(bearer, 0) == 0 ? auth.substr(bearer.size()) : std::string();
    // Logged before any check, so refused calls show up too; a missing or non-Bearer header is
    // logged as an empty string.
    ticket_bearers_.push_back(token);
    if (rq.method != "POST") return oauth_error(405, "method_not_allowed");
    // A forced status comes before the token check, so it applies to an expired token as well.
    // ticket_body replaces the text but keeps the JSON content type.
    if (sw_.ticket_status != 0) {
        Reply r = json_reply(sw_.ticket_status, {{"error", "ticket_refused"}});
        if (sw_.ticket_body) r.body = *sw_.ticket_body;
        return r;
    }
    if (!live_access_.count(token)) return oauth_error(401, "invalid_token");
    return json_reply(200, {{"login_ticket", sw_.ticket}});
}

std::vector<std::string> OidcProvider::ticket_bearers() const {
    std::lock_guard lk(mu_);
    return ticket_bearers_;
}

}  // namespace orv::test
