#pragma once
// Browser sign-in: the authorization code flow with PKCE (S256) as a public client. The provider's page
// opens in the system browser; the redirect comes back to a loopback listener of our own.
#include <functional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/service.hpp"
#include "account/session_store.hpp"
#include "account/sign_in_cancel.hpp"
#include "account/tuning.hpp"
#include "core/env.hpp"
#include "core/form.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "platform/os_product.hpp"

namespace orv::account {

// Hands an address to the system's default handler (the shell's opener).
using UrlOpener = std::function<Result<void>(const std::string& url)>;

// What a sign-in uses besides the session store and the pending slot.
struct SignInServices {
    net::HttpClient http;
    UrlOpener open_url;
    EnvLookup env = process_env();
    std::function<platform::OsProduct()> os_product = [] { return platform::os_product(); };
    Tuning tuning;
};

// 32 bytes of the system's random source as unpadded base64url (43 characters); "random: {}" on failure.
Result<std::string> random_token();
// SHA-256 of the verifier as unpadded base64url.
std::string pkce_challenge(std::string_view verifier);
Result<void> open_in_browser(const UrlOpener& opener, const std::string& url);

// The nine pairs of the authorization request, in order.
FormPairs authorization_pairs(const IdConfig& config, const std::string& redirect_uri, const std::string& state,
                              const std::string& nonce, const std::string& verifier, const std::string& device_name);

asio::awaitable<Result<Session>> sign_in_with_browser(const SignInServices& services, IdConfig config,
                                                      CancelReceiver cancel, std::chrono::milliseconds limit);

// The body of orvellin_id_sign_in: the profile JSON with offline false.
asio::awaitable<Result<nlohmann::ordered_json>> orvellin_id_sign_in(SessionStore& session, PendingSignIn& pending,
                                                                    SignInServices services);

}  // namespace orv::account
