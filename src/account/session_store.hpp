#pragma once
// The Orvellin ID session: the refresh token lives only in orvellin-id.json (protected for this user),
// the access token and the profile only in memory. Every renewal holds the cache's lock across its
// network round trip, so a refresh token is never used twice at once.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/service.hpp"
#include "platform/secret.hpp"
#include "runtime/async_mutex.hpp"

namespace orv::account {

// The label every session blob is bound to (28 bytes).
inline constexpr std::string_view kSessionEntropy = "orvellin-launcher/session-id";

struct Profile {
    std::string display_name;
    std::string email;
    std::string picture;
};

struct SessionCache {
    std::optional<Profile> profile;
    std::optional<std::string> access_token;  // never written to disk
    bool loaded = false;   // the file was consulted in this run
    bool offline = false;  // profile from the file while the provider could not be reached
};

struct SessionStore {
    SessionStore(std::filesystem::path file, std::optional<platform::SecretProtector> secrets)
        : path(std::move(file)), protector(std::move(secrets)) {}

    const std::filesystem::path path;  // orvellin-id.json
    const std::optional<platform::SecretProtector> protector;  // none: nothing can be saved or read
    AsyncMutex mutex;                  // guards `cache`
    SessionCache cache;
};

namespace store {
// The record of orvellin-id.json, keys in file order.
struct Saved {
    std::string issuer;
    std::string client_id;
    std::string display_name;
    std::string email;
    std::string picture;
    std::string refresh_token;  // standard base64 of the protected blob
};
}  // namespace store

struct LoadedSession {
    store::Saved saved;
    std::string refresh_token;  // decrypted
};

// Nothing, silently and with the file untouched, for a missing or malformed file, another issuer or
// client id, bad base64, a blob that does not open, or text that is not UTF-8.
std::optional<LoadedSession> load_session(const SessionStore& s, const IdConfig& config);
// The file as a strict record (exposed for tests of the format); none when it is not one.
std::optional<store::Saved> parse_saved(std::string_view text);
// Pretty JSON, two-space indentation, keys in order, no final newline.
std::string dump_saved(const store::Saved& saved);
Result<void> save_session(const SessionStore& s, const IdConfig& config, const std::string& display_name,
                          const std::string& email, const std::string& picture, const std::string& refresh_token);

// {"displayName", "email", "picture", "offline"}.
nlohmann::ordered_json profile_json(const Profile& p, bool offline);

// The cached token when a profile and a token are cached.
asio::awaitable<std::optional<std::string>> current_session(SessionStore& s);
// Whether a profile is cached (the site services answer "signed out" without one).
asio::awaitable<bool> has_profile(SessionStore& s);
// With the lock held: file deleted (failures ignored), profile and token dropped, offline cleared.
void forget_session(SessionStore& s);
// Sign-out: the cached access token, else the file's refresh token; the file is deleted either way.
asio::awaitable<Result<std::optional<std::string>>> take_session(SessionStore& s, IdConfig config);

struct Renewal {
    struct Token { std::string access_token; };
    struct NoSession {};
    struct Unreachable { std::string why; };
    std::variant<Token, NoSession, Unreachable> v;
};
// An access token for a request; `rejected` is the token the caller just saw refused.
asio::awaitable<Renewal> renew_session(SessionStore& s, IdConfig config, net::HttpClient http,
                                       std::optional<std::string> rejected, Tuning tuning = {});

// With the lock held: a refreshed session saved (a failed save logged and the file deleted) and cached.
void adopt_refreshed(SessionStore& s, const IdConfig& config, const Session& session);

// The profile the UI shows; only the first call of a run reads the file and refreshes. Never fails.
asio::awaitable<nlohmann::ordered_json> orvellin_id_account(SessionStore& s, IdConfig config, net::HttpClient http,
                                                            Tuning tuning = {});
// Forgets the session and revokes the token taken; fails only when the file cannot be deleted.
asio::awaitable<Result<void>> orvellin_id_sign_out(SessionStore& s, IdConfig config, net::HttpClient http,
                                                   Tuning tuning = {});

}  // namespace orv::account
