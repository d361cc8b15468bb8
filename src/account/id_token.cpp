/*
 * Checks the id_token of a sign-in reply: first its signature against the provider's published
 * keys, then its claims. check_id_token downloads the key set and gives it with the token to
 * verify_jws, which returns the payload only when the signature holds. id_claims_hold then
 * compares that payload with the configuration, the nonce and the clock. The order matters, since
 * claims mean nothing before the signature is verified. Nothing is cached: each check that finds a
 * token in the reply asks for the keys again.
 */
#include "account/id_token.hpp"

#include <memory>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "core/base64.hpp"
#include "core/strict_json.hpp"

namespace orv::account {

namespace {

constexpr const char* kBadToken = "сайт входа выдал чужой или просроченный id_token";

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The token itself names its algorithm, so only these three RSA signatures are accepted. Another
// name, "none" included, gives null and verify_jws refuses the token.
const EVP_MD* digest_of(std::string_view alg) {
    if (alg == "RS256") return EVP_sha256();
    if (alg == "RS384") return EVP_sha384();
    if (alg == "RS512") return EVP_sha512();
    return nullptr;
}

// An absent member gives none and leaves `bad` alone; a repeated or non-string one gives none and
// sets it. `bad` is not cleared here, so several calls can share one flag that is tested once at
// the end.
std::optional<std::string> string_member(const sjson::Document& d, const sjson::Value& obj, std::string_view key,
                                         bool& bad) {
    sjson::ObjectReader r(d, obj);
    auto v = r.find(key);
    if (!v.ok()) {
        bad = true;  // given twice
        return std::nullopt;
    }
    if (!*v) return std::nullopt;
    if (!(*v)->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return (*v)->s;
}

Pkey rsa_key(std::string_view n64, std::string_view e64) {
    auto n = base64url_decode(n64);
    auto e = base64url_decode(e64);
    if (!n || !e || n->empty() || e->empty()) return nullptr;
    // Below 2048 bits an RSA key is not acceptable for these algorithms.
    std::size_t lead = 0;
    while (lead < n->size() && (*n)[lead] == 0) ++lead;
    // Leading zero bytes do not count: 256 bytes starting with one zero give 255 * 8 = 2040 and
    // are refused, 257 bytes starting with one zero give 2048 and pass.
    if ((n->size() - lead) * 8 < 2048) return nullptr;
    BIGNUM* bn_n = BN_bin2bn(n->data(), static_cast<int>(n->size()), nullptr);
    BIGNUM* bn_e = BN_bin2bn(e->data(), static_cast<int>(e->size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    EVP_PKEY* key = nullptr;
    // The chain stops at the first failure and leaves `key` null, which the caller reads as no
    // key. Both outcomes go through the frees below, which accept null. The numbers must outlive
    // OSSL_PARAM_BLD_to_param, because the builder refers to them until then.
    if (bn_n && bn_e && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) == 1 && (params = OSSL_PARAM_BLD_to_param(bld)) &&
        (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) && EVP_PKEY_fromdata_init(ctx) == 1 &&
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1) {
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn_n);
    BN_free(bn_e);
    return Pkey(key);
}

bool verify_rsa(EVP_PKEY* key, const EVP_MD* md, std::string_view input, const std::vector<std::uint8_t>& sig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return false;
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and may give a negative value on
    // error, so only a comparison with 1 will do.
    bool good = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                EVP_DigestVerify(ctx, sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(input.data()),
                                 input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return good;
}

}  // namespace

std::optional<std::string> verify_jws(std::string_view token, std::string_view jwks_text) {
    // The token must have exactly two dots, separating header, payload and signature.
    auto dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return std::nullopt;
    auto dot2 = token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return std::nullopt;
    auto header_bytes = base64url_decode(token.substr(0, dot1));
    auto payload_bytes = base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    auto sig = base64url_decode(token.substr(dot2 + 1));
    if (!header_bytes || !payload_bytes || !sig || sig->empty()) return std::nullopt;

    auto header = sjson::parse(std::string_view(reinterpret_cast<const char*>(header_bytes->data()), header_bytes->size()));
    if (!header.ok() || !header->root().is_object()) return std::nullopt;
    bool bad = false;
    auto alg = string_member(*header, header->root(), "alg", bad);
    auto kid = string_member(*header, header->root(), "kid", bad);
    sjson::ObjectReader hr(*header, header->root());
    auto crit = hr.find("crit");
    // Extensions we do not understand must not be ignored.
    if (bad || !alg || !crit.ok() || *crit) return std::nullopt;
    const EVP_MD* md = digest_of(*alg);
    if (!md) return std::nullopt;

    auto set = sjson::parse(jwks_text);
    if (!set.ok() || !set->root().is_object()) return std::nullopt;
    sjson::ObjectReader sr(*set, set->root());
    auto keys = sr.find("keys");
    if (!keys.ok() || !*keys || !(*keys)->is_array()) return std::nullopt;

    // The pointers refer into `set`, which must stay alive and unchanged until n and e are read.
    std::vector<const sjson::Value*> fitting;
    for (const auto& k : (*keys)->items) {
        if (!k.is_object()) continue;
        // A fresh flag for each key: a malformed one is skipped and does not spoil the rest of the
        // set.
        bool kbad = false;
        auto kty = string_member(*set, k, "kty", kbad);
        auto kalg = string_member(*set, k, "alg", kbad);
        auto use = string_member(*set, k, "use", kbad);
        auto kkid = string_member(*set, k, "kid", kbad);
        // A missing kty also differs from "RSA" and drops the key, while alg and use below exclude
        // a key only when present.
        if (kbad || kty != "RSA") continue;
        if (kalg && *kalg != *alg) continue;
        if (use && *use != "sig") continue;
        // When the token names a kid, a key without one does not fit. When it names none, the
        // key's kid is not considered, so two otherwise fitting keys make the token fail.
        if (kid && kkid != kid) continue;
        fitting.push_back(&k);
    }
    // A named key must be one key; without a name, a choice among several would be a guess.
    if (fitting.size() != 1) return std::nullopt;
    bool kbad = false;
    auto n = string_member(*set, *fitting[0], "n", kbad);
    auto e = string_member(*set, *fitting[0], "e", kbad);
    if (kbad || !n || !e) return std::nullopt;
    Pkey key = rsa_key(*n, *e);
    if (!key) return std::nullopt;
    // The signature covers the first two parts as they were sent, still encoded and with the dot
    // between them, so the decoded bytes cannot be used here.
    if (!verify_rsa(key.get(), md, token.substr(0, dot2), *sig)) return std::nullopt;
    return std::string(payload_bytes->begin(), payload_bytes->end());
}

// Each claim must be present exactly once: find fails on a repeated member, and that ends the
// check with false.
bool id_claims_hold(std::string_view payload, const IdConfig& config, std::string_view nonce,
                    std::chrono::system_clock::time_point now) {
    auto doc = sjson::parse(payload);
    if (!doc.ok() || !doc->root().is_object()) return false;
    sjson::ObjectReader r(*doc, doc->root());
    auto aud = r.find("aud");
    if (!aud.ok() || !*aud) return false;
    // aud may be one string or an array in which one entry equals the client id; an empty array
    // fails.
    bool aud_ok = false;
    if ((*aud)->is_string()) {
        aud_ok = (*aud)->s == config.client_id;
    } else if ((*aud)->is_array()) {
        for (const auto& a : (*aud)->items) aud_ok = aud_ok || (a.is_string() && a.s == config.client_id);
    }
    if (!aud_ok) return false;
    auto exp = r.find("exp");
    if (!exp.ok() || !*exp || (*exp)->kind != sjson::Kind::Unsigned) return false;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Allows 60 seconds of clock difference: with exp 1000, second 1060 still passes and 1061 does
    // not. The test against UINT64_MAX - 60 comes first so that the addition cannot wrap.
    if (secs < 0 || (*exp)->u > UINT64_MAX - 60 || static_cast<std::uint64_t>(secs) > (*exp)->u + 60) return false;
    auto iss = r.find("iss");
    // Compared byte for byte, so a trailing "/" on one side only is a mismatch.
    if (!iss.ok() || !*iss || !(*iss)->is_string() || (*iss)->s != config.issuer) return false;
    auto n = r.find("nonce");
    // Ties the token to the sign-in that supplied this nonce; a token issued for another one
    // fails.
    if (!n.ok() || !*n || !(*n)->is_string() || (*n)->s != nonce) return false;
    return true;
}

asio::awaitable<Result<void>> check_id_token(net::HttpClient http, nlohmann::json reply, IdConfig config,
                                             std::string nonce, DiscoveryDocument doc, Tuning tuning) {
    auto it = reply.is_object() ? reply.find("id_token") : reply.end();
    if (!reply.is_object() || it == reply.end() || !it->is_string())
        co_return Error::msg("сайт входа вернул некорректный ответ");
    std::string token = it->get<std::string>();
    net::Request rq;
    rq.url = doc.jwks_uri;
    rq.timeout = tuning.request_limit;
    auto sent = http.send(std::move(rq));
    auto got = co_await std::move(sent);
    if (!got) co_return std::move(got).error();
    ORV_CO_TRY(auto keys, net::check_status(std::move(*got)));
    // Tested apart from verify_jws, which only answers none, so that a broken key reply gets its
    // own error and is not reported as a bad token.
    if (!nlohmann::json::accept(keys.body)) co_return body_not_json(keys, "key set is not JSON");
    auto payload = verify_jws(token, keys.body);
    // The clock is read after the download, so time spent waiting counts towards expiry. Signature
    // and claim failures share one message.
    if (!payload || !id_claims_hold(*payload, config, nonce, std::chrono::system_clock::now()))
        co_return Error::msg(kBadToken);
    co_return ok();
}

}  // namespace orv::account
