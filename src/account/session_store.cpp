/*
 * Carries a sign-in across runs: a JSON record on disk keeps the protected refresh token, and the
 * cache keeps the profile and access token. refresh_session trades the stored token for a new
 * session, which adopt_refreshed puts into both places. The coroutines take the store's mutex
 * themselves; the plain functions take no lock, so a caller that shares the store must already
 * hold it. In a new run the profile comes from orvellin_id_account or a sign-in, and until then
 * renew_session answers NoSession even if the file is good.
 */
#include "account/session_store.hpp"

#include <cerrno>
#include <system_error>

#include "core/base64.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace orv::account {

namespace {

// Views the bytes without copying, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::optional<store::Saved> parse_saved(std::string_view text) {
    auto doc = sjson::parse(text);
    if (!doc.ok() || !doc->root().is_object()) return std::nullopt;
    sjson::ObjectReader r(*doc, doc->root());
    store::Saved s;
    // One key that cannot be read as a string rejects the whole record, so a half-filled one is
    // not returned.
    auto need = [&](std::string_view key, std::string& out) {
        auto v = r.str(key);
        if (!v.ok()) return false;
        out = std::move(*v);
        return true;
    };
    if (!need("issuer", s.issuer) || !need("client_id", s.client_id) || !need("display_name", s.display_name) ||
        !need("email", s.email) || !need("refresh_token", s.refresh_token))
        return std::nullopt;
    // The one optional key: without it the record still loads with an empty picture, but a value
    // of another type rejects the record.
    auto pic = r.find("picture");
    if (!pic.ok()) return std::nullopt;
    if (*pic) {
        if (!(*pic)->is_string()) return std::nullopt;  // null too
        s.picture = (*pic)->s;
    }
    return s;
}

std::string dump_saved(const store::Saved& s) {
    // ordered_json keeps the keys as listed; plain json would sort them and put "client_id" first.
    nlohmann::ordered_json j = {{"issuer", s.issuer},          {"client_id", s.client_id},
                                {"display_name", s.display_name}, {"email", s.email},
                                {"picture", s.picture},        {"refresh_token", s.refresh_token}};
    // Throws on text that is not valid UTF-8, which save_session turns into an error.
    return j.dump(2);
}

std::optional<LoadedSession> load_session(const SessionStore& s, const IdConfig& config) {
    auto text = read_file(s.path);
    if (!text.ok()) return std::nullopt;
    auto saved = parse_saved(*text);
    // A token issued by another provider or to another client is passed over, so it is not sent to
    // the configured one.
    if (!saved || saved->issuer != config.issuer || saved->client_id != config.client_id) return std::nullopt;
    auto blob = base64_decode(saved->refresh_token);
    if (!blob || !s.protector) return std::nullopt;
    // Must be the same label save_session uses; changing the constant makes existing files
    // unreadable and signs users out.
    auto plain = s.protector->unprotect(*blob, bytes_of(kSessionEntropy));
    if (!plain) return std::nullopt;
    std::string token(plain->begin(), plain->end());
    if (!text::is_valid_utf8(token)) return std::nullopt;
    // saved.refresh_token is still the base64 blob here; the token to send is the second member.
    return LoadedSession{std::move(*saved), std::move(token)};
}

Result<void> save_session(const SessionStore& s, const IdConfig& config, const std::string& display_name,
                          const std::string& email, const std::string& picture, const std::string& refresh_token) {
    // Without a protector the save fails rather than writing the token in plain text.
    if (!s.protector) return Error::msg("не удалось зашифровать данные входа");
    auto blob = s.protector->protect(bytes_of(refresh_token), bytes_of(kSessionEntropy));
    if (!blob.ok()) {
        log::debug(log::kOrvellinIdStore, "protection failed", {log::field("error", blob.error())});
        return Error::msg("не удалось зашифровать данные входа");
    }
    std::string text;
    try {
        // Six strings matched by position to the fields of Saved: swapping two would still
        // compile. The blob is arbitrary bytes, hence base64 before it goes into JSON.
        text = dump_saved({config.issuer, config.client_id, display_name, email, picture, base64_encode(*blob)});
    } catch (const nlohmann::json::exception& e) {
        return Error::json(e.what());
    }
    // On POSIX, mode 0600 lets only the owner read and write the file.
    return write_file_atomic(s.path, text, 0600);
}

nlohmann::ordered_json profile_json(const Profile& p, bool offline) {
    return {{"displayName", p.display_name}, {"email", p.email}, {"picture", p.picture}, {"offline", offline}};
}

asio::awaitable<std::optional<std::string>> current_session(SessionStore& s) {
    auto guard = co_await s.mutex.lock();
    // After an offline start there is a profile but no token, and the answer is none.
    if (s.cache.profile && s.cache.access_token) co_return *s.cache.access_token;
    co_return std::nullopt;
}

asio::awaitable<bool> has_profile(SessionStore& s) {
    auto guard = co_await s.mutex.lock();
    co_return s.cache.profile.has_value();
}

void forget_session(SessionStore& s) {
    (void)remove_file_if_present(s.path);
    // loaded is left as it is, so orvellin_id_account does not go back to the file after this.
    s.cache.profile.reset();
    s.cache.access_token.reset();
    s.cache.offline = false;
}

asio::awaitable<Result<std::optional<std::string>>> take_session(SessionStore& s, IdConfig config) {
    auto guard = co_await s.mutex.lock();
    // Emptied as it is read, so two sign-outs cannot both take the same cached token.
    std::optional<std::string> token = std::exchange(s.cache.access_token, std::nullopt);
    if (!token)
        if (auto loaded = load_session(s, config)) token = std::move(loaded->refresh_token);
    // The cache is cleared before the file is deleted: if the deletion fails, the error is
    // returned but this run is already signed out, and loaded keeps orvellin_id_account from
    // reading the file again.
    s.cache.loaded = true;
    s.cache.profile.reset();
    s.cache.offline = false;
    ORV_CO_CHECK(remove_file_if_present(s.path));
    co_return token;
}

asio::awaitable<Renewal> renew_session(SessionStore& s, IdConfig config, net::HttpClient http,
                                       std::optional<std::string> rejected, Tuning tuning) {
    auto guard = co_await s.mutex.lock();
    if (!s.cache.profile) co_return Renewal{Renewal::NoSession{}};
    // Another request may have renewed while this one waited for the lock. If the caller saw "A"
    // refused and the cache now holds "B", "B" is returned without a network call. With no
    // rejected token, whatever is cached is returned.
    if (s.cache.access_token && s.cache.access_token != rejected)
        co_return Renewal{Renewal::Token{*s.cache.access_token}};
    auto loaded = load_session(s, config);
    // Without a usable refresh token the session cannot be renewed, so the cached part is dropped
    // as well.
    if (!loaded) {
        s.cache.profile.reset();
        s.cache.access_token.reset();
        co_return Renewal{Renewal::NoSession{}};
    }
    auto refreshing = refresh_session(http, config, loaded->refresh_token, tuning);
    auto refreshed = co_await std::move(refreshing);
    if (auto* e = std::get_if<RefreshError>(&refreshed)) {
        // Being unreachable says nothing about the session: file and cache stay as they are, and a
        // later call can try again.
        if (e->kind == RefreshError::Kind::Unreachable) co_return Renewal{Renewal::Unreachable{e->why}};
        log::info(log::kOrvellinIdStore, "Orvellin ID: session refused on renewal, forgetting it",
                  {log::field("why", e->why)});
        forget_session(s);
        co_return Renewal{Renewal::NoSession{}};
    }
    auto& session = std::get<Session>(refreshed);
    adopt_refreshed(s, config, session);
    // Moving is fine at this point because adopt_refreshed has already copied the token into the
    // cache.
    co_return Renewal{Renewal::Token{std::move(session.access_token)}};
}

void adopt_refreshed(SessionStore& s, const IdConfig& config, const Session& session) {
    if (auto saved = save_session(s, config, session.display_name, session.email, session.picture,
                                  session.refresh_token);
        !saved.ok()) {
        // The old refresh token in the file was spent by this refresh: keep nothing that cannot work.
        log::warn(log::kOrvellinIdStore, "Orvellin ID: could not save the rotated token",
                  {log::field("error", saved.error())});
        (void)remove_file_if_present(s.path);
    }
    // Reached after a failed save too: the session then works for the rest of this run, but the
    // next start finds no file.
    s.cache.profile = Profile{session.display_name, session.email, session.picture};
    s.cache.access_token = session.access_token;
    s.cache.offline = false;
}

asio::awaitable<nlohmann::ordered_json> orvellin_id_account(SessionStore& s, IdConfig config, net::HttpClient http,
                                                            Tuning tuning) {
    auto guard = co_await s.mutex.lock();
    if (!s.cache.loaded) {
        // Set before the refresh, so its outcome is not retried here. After an offline start,
        // later calls return the cached profile until renew_session or a new sign-in clears the
        // offline flag.
        s.cache.loaded = true;
        if (auto loaded = load_session(s, config)) {
            auto refreshing = refresh_session(http, config, loaded->refresh_token, tuning);
            auto refreshed = co_await std::move(refreshing);
            if (auto* e = std::get_if<RefreshError>(&refreshed)) {
                // Only a refusal deletes the file. Nothing was cached yet, so the reply below is
                // then null.
                if (e->kind == RefreshError::Kind::Refused) {
                    log::info(log::kOrvellinIdStore, "Orvellin ID: stored session refused, forgetting it",
                              {log::field("why", e->why)});
                    (void)remove_file_if_present(s.path);
                } else {
                    log::info(log::kOrvellinIdStore, "Orvellin ID: provider unreachable, keeping the session",
                              {log::field("why", e->why)});
                    const auto& f = loaded->saved;
                    s.cache.profile = Profile{f.display_name, f.email, f.picture};
                    // With a profile but no token, current_session reports none, while
                    // renew_session gets past its profile check and can try the file's token
                    // again.
                    s.cache.access_token.reset();
                    s.cache.offline = true;
                }
            } else {
                adopt_refreshed(s, config, std::get<Session>(refreshed));
            }
        }
    }
    if (!s.cache.profile) co_return nlohmann::ordered_json(nullptr);
    co_return profile_json(*s.cache.profile, s.cache.offline);
}

asio::awaitable<Result<void>> orvellin_id_sign_out(SessionStore& s, IdConfig config, net::HttpClient http,
                                                   Tuning tuning) {
    auto taking = take_session(s, config);
    ORV_CO_TRY(auto token, co_await std::move(taking));
    if (token) {
        // take_session has released the lock by now, so other users of the store do not wait for
        // this request. Its outcome is not looked at: the local sign-out is already done.
        auto revoking = revoke_token(http, config, std::move(*token), tuning);
        co_await std::move(revoking);
    }
    co_return ok();
}

}  // namespace orv::account
