/*
 * Runs a browser sign-in from discovery to a stored session. orvellin_id_sign_in puts its cancel
 * sender into the pending slot, lets sign_in_with_browser obtain a Session, then saves and caches
 * it and revokes the access token it replaced. In between, a loopback listener receives the code,
 * which is exchanged for tokens, and the id token is checked before the profile is fetched. The
 * session store is not touched until all of that has succeeded, so a cancelled or failed exchange
 * leaves the earlier session as it was.
 */
#include "account/sign_in.hpp"

#include <array>

#include <asio.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "account/callback_listener.hpp"
#include "account/device_name.hpp"
#include "account/id_token.hpp"
#include "core/base64.hpp"
#include "core/form.hpp"
#include "core/log.hpp"
#include "platform/secret.hpp"

namespace orv::account {

namespace {
constexpr const char* kBadReply = "сайт входа вернул некорректный ответ";
}

Result<std::string> random_token() {
    std::array<std::uint8_t, 32> bytes{};
    if (auto r = platform::random_bytes(bytes); !r.ok()) return Error::msg("random: " + error_text(r.error()));
    // 43 characters is also the shortest verifier PKCE allows, so fewer bytes would not do.
    return base64url_encode(bytes);
}

std::string pkce_challenge(std::string_view verifier) {
    // Sized for the largest digest; SHA-256 fills 32 bytes, and encoding more than len would give
    // a challenge that does not match the verifier.
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    EVP_Digest(verifier.data(), verifier.size(), md.data(), &len, EVP_sha256(), nullptr);
    return base64url_encode(std::span<const std::uint8_t>(md.data(), len));
}

Result<void> open_in_browser(const UrlOpener& opener, const std::string& url) {
    // Calling an empty std::function would throw, so a missing opener is reported like a failed
    // one.
    auto r = opener ? opener(url) : Result<void>(Error::msg("нет обработчика адресов"));
    if (!r.ok()) return Error::msg("не удалось открыть браузер: " + error_text(r.error()));
    return ok();
}

FormPairs authorization_pairs(const IdConfig& config, const std::string& redirect_uri, const std::string& state,
                              const std::string& nonce, const std::string& verifier, const std::string& device_name) {
    // Carries the hash of the verifier, not the verifier itself, which goes to the token endpoint
    // later and proves that both requests come from the same client.
    return {{"client_id", config.client_id},
            {"redirect_uri", redirect_uri},
            {"response_type", "code"},
            {"scope", "openid profile email launcher game:play"},
            {"state", state},
            {"nonce", nonce},
            {"code_challenge", pkce_challenge(verifier)},
            {"code_challenge_method", "S256"},
            {"device_name", device_name}};
}

asio::awaitable<Result<Session>> sign_in_with_browser(const SignInServices& sv, IdConfig config, CancelReceiver cancel,
                                                      std::chrono::milliseconds limit) {
    net::HttpClient http = sv.http;
    auto found = discover_provider(http, config, sv.tuning);
    auto doc = co_await std::move(found);
    if (!doc) co_return std::move(doc).error();

    using tcp = asio::ip::tcp;
    tcp::acceptor listener(co_await asio::this_coro::executor);
    std::error_code ec;
    listener.open(tcp::v4(), ec);
    // Port 0 lets the system pick a free port, so the redirect address can be built only after the
    // bind. Binding to loopback keeps other machines from connecting.
    if (!ec) listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return Error::io(ec, "прослушивание 127.0.0.1");
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener.local_endpoint().port());

    ORV_CO_TRY(std::string verifier, random_token());
    ORV_CO_TRY(std::string state, random_token());
    ORV_CO_TRY(std::string nonce, random_token());

    auto address = append_form_query(
        doc->authorization_endpoint,
        authorization_pairs(config, redirect_uri, state, nonce, verifier, compute_device_name(sv.env, sv.os_product())));
    if (!address) co_return Error::msg(kBadReply);
    // The listener is already accepting connections, so even an immediate redirect finds it.
    ORV_CO_CHECK(open_in_browser(sv.open_url, *address));

    // Counted from here, so a slow discovery does not shorten the user's time in the browser.
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto waiting = wait_for_callback(listener, state, deadline, std::move(cancel), sv.tuning);
    auto code = co_await std::move(waiting);
    // Closed before the result is looked at, so the port is freed on success and failure alike.
    listener.close(ec);
    if (!code) co_return std::move(code).error();

    auto sent = http.send(secret_form_post(doc->token_endpoint,
                                              {{"grant_type", "authorization_code"},
                                               {"client_id", config.client_id},
                                               {"redirect_uri", redirect_uri},
                                               {"code", *code},
                                               {"code_verifier", verifier}},
                                              sv.tuning));
    auto reply = co_await std::move(sent);
    if (!reply) co_return std::move(reply).error();
    if (reply->status < 200 || reply->status > 299)
        co_return Error::msg(fmt::format("сайт входа отказал: {}", oauth_error_text(*reply)));
    ORV_CO_TRY(nlohmann::json body, reply_json(*reply));

    // Compares against the nonce made for this attempt, before the access token is used or a
    // session is returned.
    auto checking = check_id_token(http, body, config, nonce, *doc, sv.tuning);
    ORV_CO_CHECK(co_await std::move(checking));
    auto tokens = token_pair(body);
    if (!tokens) co_return Error::msg(kBadReply);

    auto asked = fetch_userinfo(http, doc->userinfo_endpoint, tokens->first, sv.tuning);
    auto info = co_await std::move(asked);
    // Here both kinds of RefreshError simply end the sign-in with their text; there is no older
    // profile to fall back on.
    if (auto* e = std::get_if<RefreshError>(&info)) co_return Error::msg(e->why);
    auto& u = std::get<UserInfo>(info);
    co_return Session{std::move(tokens->first), std::move(tokens->second), std::move(u.display_name),
                      std::move(u.email), std::move(u.picture)};
}

asio::awaitable<Result<nlohmann::ordered_json>> orvellin_id_sign_in(SessionStore& session, PendingSignIn& pending,
                                                                    SignInServices services) {
    IdConfig config = id_config(services.env);
    CancelReceiver receiver;
    {
        auto channel = make_cancel_channel();
        // Kept after the sender moves into the slot, to recognise this attempt's own channel
        // later.
        receiver = channel.receiver;
        SignInCancel older;
        {
            std::lock_guard lk(pending.mu);
            // Swapped in one step under the lock, so of two sign-ins starting together the later
            // one takes out and cancels the earlier one's sender. The lock ends before anything is
            // awaited.
            older = std::exchange(pending.sender, std::move(channel.sender));
        }
        // A newer sign-in replaces the one that waits; dropping its sender closes its channel too.
        cancel_sign_in(older);
    }

    auto running = sign_in_with_browser(services, config, receiver, services.tuning.sign_in_wait);
    auto result = co_await std::move(running);
    {
        // Declared before the lock guard and so destroyed after it: the sender's destructor closes
        // the channel once the mutex is free.
        SignInCancel ours;
        std::lock_guard lk(pending.mu);
        // Clears the slot only if it still holds this attempt's sender. If a newer sign-in has
        // replaced it, the channels differ and the newer one stays cancellable.
        if (pending.sender && pending.sender->channel() == receiver) ours = std::exchange(pending.sender, nullptr);
    }
    if (!result) co_return std::move(result).error();
    Session& s = *result;

    std::optional<std::string> replaced;
    nlohmann::ordered_json reply;
    {
        auto guard = co_await session.mutex.lock();
        // Stops a later orvellin_id_account from reading the file and spending the new refresh
        // token at once.
        session.cache.loaded = true;
        replaced = std::exchange(session.cache.access_token, std::nullopt);
        // Saved before it is cached: a failed save ends the sign-in with an error, whereas
        // adopt_refreshed carries on in memory.
        ORV_CO_CHECK(save_session(session, config, s.display_name, s.email, s.picture, s.refresh_token));
        session.cache.profile = Profile{s.display_name, s.email, s.picture};
        session.cache.access_token = s.access_token;
        session.cache.offline = false;
        reply = profile_json(*session.cache.profile, false);
    }
    if (replaced) {
        // Done after the guard is gone, so the network trip does not block other users of the
        // session; the reply was already built under the lock.
        auto revoking = revoke_token(services.http, config, *replaced, services.tuning);
        co_await std::move(revoking);
    }
    log::info(log::kRoot, "signed in with Orvellin ID");
    co_return reply;
}

}  // namespace orv::account
