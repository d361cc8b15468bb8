// The session file and the renewals through the store's lock.
#include <gtest/gtest.h>

#include <future>

#include "account_fixture.hpp"
#include "core/base64.hpp"

namespace orv::account::testing {
namespace {

// A view, not a copy: the text behind s must outlive the use of the span.
std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// A session has two halves here, set up separately: save() writes the file, sign_in_cache() fills
// the memory. Tests combine them to choose what a renewal or a take finds.
struct Store : ::testing::Test {
    AccountEnv env;

    // ASSERT in a helper leaves the helper alone; the calling test goes on after a failed save.
    void save(const std::string& refresh) {
        ASSERT_TRUE(save_session(env.store, env.config(), "Имя", "a@b.c", "", refresh).ok());
    }
    // A signed-in cache, as after a sign-in.
    void sign_in_cache(const std::string& access) {
        env.store.cache.profile = Profile{"Имя", "a@b.c", ""};
        env.store.cache.access_token = access;
    }
    // rejected is the access token that a server has just refused, or nullopt when the caller has
    // none to report.
    Renewal renew(std::optional<std::string> rejected) {
        return run_on<Renewal>(env.rt, [&]() -> asio::awaitable<Renewal> {
            co_return co_await renew_session(env.store, env.config(), env.http, rejected, env.fast());
        });
    }
    // Builds a refresh_token value as the store would: protected with the same entropy, then
    // base64. Files written by hand can thus hold a blob that load_session opens. The check is
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string blob_of(std::string_view plain) {
        auto b = env.store.protector->protect(bytes(plain), bytes(kSessionEntropy));
        EXPECT_TRUE(b.ok());
        return base64_encode(*b);
    }
};

TEST_F(Store, SavedFileIsPrettyOrderedAndRoundTrips) {
    save("rt-secret-1");
    std::string file = orv::testing::slurp(env.session_file);
    // The blob is taken from the file itself, so the comparison pins down everything around it:
    // key order, two-space indent and no final newline.
    std::string blob = parse_saved(file)->refresh_token;
    EXPECT_EQ(file, "{\n  \"issuer\": \"" + env.config().issuer + "\",\n  \"client_id\": \"" + env.idp.client_id() +
                        "\",\n  \"display_name\": \"Имя\",\n  \"email\": \"a@b.c\",\n  \"picture\": \"\",\n"
                        "  \"refresh_token\": \"" + blob + "\"\n}");
    EXPECT_EQ(file.find("rt-secret-1"), std::string::npos);
    // Loading reverses the protection, so the plain token that the file does not show comes back
    // here.
    auto loaded = load_session(env.store, env.config());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->refresh_token, "rt-secret-1");
    EXPECT_EQ(loaded->saved.display_name, "Имя");
}

TEST_F(Store, UnusableFilesLoadAsNothingAndStayAsTheyAre) {
    const auto c = env.config();
    auto doc = [&](std::string body) { return "{" + body + "}"; };
    auto member = [](const char* k, const std::string& v) { return "\"" + std::string(k) + "\": \"" + v + "\""; };
    // One good blob serves nearly all cases, so that each text differs from a loadable one by a
    // single defect.
    const std::string good_blob = blob_of("token");
    // Holds the four leading members and ends in a comma, ready for the picture or the token to
    // follow.
    const std::string head = member("issuer", c.issuer) + "," + member("client_id", c.client_id) + "," +
                             member("display_name", "n") + "," + member("email", "e") + ",";
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    // One character is swapped for another of the base64 alphabet. The text still decodes, but to
    // other bytes, so the refusal has to come after the decoding.
    std::string flipped = good_blob;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string non_canonical = good_blob;  // same bytes, spare bits set
    {
        // Finds the last data character before the padding. In padded base64 its low bits carry no
        // data, so setting the lowest one changes the text but not the bytes: "QQ==" and "QR=="
        // both stand for "A". A lenient decoder would accept it.
        auto pad = non_canonical.find('=');
        std::size_t last = (pad == std::string::npos ? non_canonical.size() : pad) - 1;
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        non_canonical[last] = alphabet[alphabet.find(non_canonical[last]) | 1];
    }
    // A picture may be absent but not null, and unknown keys are ignored, while a repeated key
    // spoils the file. White space may surround the object, other text may not. Issuer and client
    // must equal the configured ones exactly, so one added "/" is enough to refuse. A blob that
    // opens properly still fails if its content is not UTF-8.
    const std::vector<Case> cases = {
        {"good", doc(head + member("picture", "") + "," + member("refresh_token", good_blob)), true},
        {"no picture key", doc(head + member("refresh_token", good_blob)), true},
        {"white space around, other keys", "\n " + doc(head + "\"x\": [1]," + member("refresh_token", good_blob)) + "\n", true},
        {"null picture", doc(head + "\"picture\": null," + member("refresh_token", good_blob)), false},
        {"repeated key", doc(head + member("email", "f") + "," + member("refresh_token", good_blob)), false},
        {"missing email", doc(member("issuer", c.issuer) + "," + member("client_id", c.client_id) + "," +
                              member("display_name", "n") + "," + member("refresh_token", good_blob)), false},
        {"trailing text", doc(head + member("refresh_token", good_blob)) + " x", false},
        {"non-canonical base64", doc(head + member("refresh_token", non_canonical)), false},
        {"changed blob", doc(head + member("refresh_token", flipped)), false},
        {"other issuer", doc(member("issuer", c.issuer + "/") + "," + member("client_id", c.client_id) + "," +
                             member("display_name", "n") + "," + member("email", "e") + "," +
                             member("refresh_token", good_blob)), false},
        {"other client", doc(member("issuer", c.issuer) + "," + member("client_id", "x") + "," +
                             member("display_name", "n") + "," + member("email", "e") + "," +
                             member("refresh_token", good_blob)), false},
        {"not UTF-8 inside", doc(head + member("refresh_token", blob_of("\xff\xfe"))), false},
        {"array", "[]", false},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // Nothing has been saved in this test, so the folder may not exist yet.
        std::filesystem::create_directories(env.session_file.parent_path());
        orv::testing::spit(env.session_file, cs.text);
        EXPECT_EQ(load_session(env.store, c).has_value(), cs.loads);
        // Loading must not delete or rewrite a file that it cannot use.
        EXPECT_EQ(orv::testing::slurp(env.session_file), cs.text);
    }
    std::filesystem::remove(env.session_file);
    EXPECT_FALSE(load_session(env.store, c));
}

TEST_F(Store, TwoCallersRejectedWithOneTokenShareOneRefresh) {
    // The token comes from the provider, so the refresh can succeed.
    save(env.idp.mint_refresh_token());
    sign_in_cache("at-old");
    std::string before = orv::testing::slurp(env.session_file);

    // Both were refused with the same token; the second waits on the lock and takes the first one's result.
    auto a = std::async(std::launch::async, [&] { return renew("at-old"); });
    // launch::async puts each call on its own thread. A deferred call would start in get(), and
    // the two would run one after the other.
    auto b = std::async(std::launch::async, [&] { return renew("at-old"); });
    Renewal ra = a.get(), rb = b.get();
    // get_if gives null for another outcome, and both pointers are checked before they are used.
    auto* ta = std::get_if<Renewal::Token>(&ra.v);
    auto* tb = std::get_if<Renewal::Token>(&rb.v);
    ASSERT_TRUE(ta && tb);
    EXPECT_EQ(ta->access_token, tb->access_token);
    EXPECT_TRUE(env.idp.live_access_token(ta->access_token));
    // A count of 2 would mean that the second caller renewed again, although the token it
    // complained about had already been replaced.
    EXPECT_EQ(env.idp.token_requests("refresh_token"), 1u);
    // The file holds the rotated refresh token: a second refresh with it works.
    EXPECT_NE(orv::testing::slurp(env.session_file), before);
    // Naming the current token as rejected forces a real refresh; naming "at-old" would just
    // return the cached one.
    auto again = renew(ta->access_token);
    ASSERT_TRUE(std::holds_alternative<Renewal::Token>(again.v));
    EXPECT_EQ(env.idp.token_requests("refresh_token"), 2u);
}

TEST_F(Store, RefusedRenewalForgetsUnreachableKeeps) {
    save("rt-unknown-to-the-provider");
    sign_in_cache("at-old");
    // The status switch answers before the token matters, so this attempt tells nothing about
    // whether the token is good.
    env.idp.set([](auto& s) { s.token_status = 503; });
    auto down = renew("at-old");
    ASSERT_TRUE(std::holds_alternative<Renewal::Unreachable>(down.v));
    EXPECT_EQ(std::get<Renewal::Unreachable>(down.v).why, "сайт входа ответил 503 Service Unavailable");
    // An outage must not sign the player out: file and profile stay for a later try.
    EXPECT_TRUE(std::filesystem::exists(env.session_file));
    EXPECT_TRUE(env.store.cache.profile);

    env.idp.set([](auto& s) { s.token_status = 0; });  // the token is unknown: 400 invalid_grant
    auto refused = renew("at-old");
    EXPECT_TRUE(std::holds_alternative<Renewal::NoSession>(refused.v));
    // A refusal is final, so the file, the profile and the access token all go.
    EXPECT_FALSE(std::filesystem::exists(env.session_file));
    EXPECT_FALSE(env.store.cache.profile);
    EXPECT_FALSE(env.store.cache.access_token);
    // Without a cached profile nothing is asked.
    EXPECT_TRUE(std::holds_alternative<Renewal::NoSession>(renew(std::nullopt).v));
    // The two requests are the 503 and the refusal. The renewal without a profile added none.
    EXPECT_EQ(env.idp.token_requests("refresh_token"), 2u);
}

TEST_F(Store, TakeSessionGivesTheAccessTokenElseTheRefreshTokenAndDeletesTheFile) {
    save("rt-1");
    sign_in_cache("at-1");
    // The result has three outcomes: an error, success with a token, and success with nothing.
    auto take = [&] {
        return run_on<Result<std::optional<std::string>>>(env.rt, [&]() -> asio::awaitable<Result<std::optional<std::string>>> {
            co_return co_await take_session(env.store, env.config());
        });
    };
    auto first = take();
    ASSERT_TRUE(first.ok());
    // The cached access token wins although the file holds "rt-1", and the file is deleted all the
    // same.
    EXPECT_EQ(*first, std::optional<std::string>("at-1"));
    EXPECT_FALSE(std::filesystem::exists(env.session_file));
    EXPECT_TRUE(env.store.cache.loaded);

    save("rt-2");
    auto second = take();
    ASSERT_TRUE(second.ok());
    // The first take also emptied the cache, or "at-1" would come back here. With no access token
    // left, the refresh token from the new file is handed over.
    EXPECT_EQ(*second, std::optional<std::string>("rt-2"));
    auto none = take();
    ASSERT_TRUE(none.ok());
    // Having no session is a success with an empty value, not an error.
    EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace orv::account::testing
