#pragma once
// The id_token of a token reply: a JWS in compact form, checked as OpenID Connect asks: the signature
// with a key of the provider's key set first, then audience, expiry, issuer and nonce.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/service.hpp"
#include "account/tuning.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace orv::account {

// The signature of `token` under a key of `jwks` (the key-set document as text). Only RSA algorithms
// (RS256, RS384, RS512) are taken; "none" and HMAC are refused, so is a key whose type, "alg" or "use"
// does not fit. Without "kid" the set must hold exactly one fitting key. The verified payload, or none.
std::optional<std::string> verify_jws(std::string_view token, std::string_view jwks);

// The claims of a verified payload: "aud" holds the client id, "exp" + 60 s is not past, "iss" and
// "nonce" are the expected ones.
bool id_claims_hold(std::string_view payload, const IdConfig& config, std::string_view nonce,
                    std::chrono::system_clock::time_point now);

// The whole check, key set fetched from `jwks_uri` (its failure is an Http error).
asio::awaitable<Result<void>> check_id_token(net::HttpClient http, nlohmann::json reply, IdConfig config,
                                             std::string nonce, DiscoveryDocument doc, Tuning tuning = {});

}  // namespace orv::account
