// The browser sign-in against the loopback provider: the test plays the browser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "account_fixture.hpp"
#include "core/form.hpp"
#include "core/log.hpp"
#include "support/http_server.hpp"

namespace orv::account::testing {
namespace {

using json = nlohmann::ordered_json;

// The store and the pending slot last for the whole test, so a second sign_in() meets the session,
// the cached token or the waiting sign-in left by the first.
struct SignIn : ::testing::Test {
    AccountEnv env;
    PendingSignIn pending;

    Result<json> sign_in() {
        return run_on<Result<json>>(env.rt, [&]() -> asio::awaitable<Result<json>> {
            co_return co_await orvellin_id_sign_in(env.store, pending, env.services());
        });
    }
    // Success becomes "<ok>", so a comparison with an expected message fails readably instead of
    // asking a good result for its error.
    std::string error_of(const Result<json>& r) { return r.ok() ? "<ok>" : user_message(r.error()); }
};

TEST_F(SignIn, FullFlowSavesTheSessionAndAnswersTheProfile) {
    auto r = sign_in();
    ASSERT_TRUE(r.ok()) << error_of(r);
    // The texts are compared rather than the objects, which fixes the order of the keys as well.
    EXPECT_EQ(r->dump(), json({{"displayName", "Игрок Один"}, {"email", "player@example.org"},
                               {"picture", "https://cdn.example.org/p.png"}, {"offline", false}})
                             .dump());
    // The browser runs beside the sign-in. Joining it first makes sure that its visit, including
    // the final page, is fully recorded.
    env.browser.join();
    auto visits = env.browser.visits();
    ASSERT_EQ(visits.size(), 1u);

    // The nine pairs in order, byte for byte where they are fixed.
    const std::string& opened = visits[0].opened;
    SCOPED_TRACE(opened);
    ASSERT_EQ(opened.rfind(env.idp.url("/authorize?"), 0), 0u) << opened;
    // Decoding keeps the pairs as a list, so their order can be checked and a repeated name would
    // show.
    FormPairs q = form_decode(opened.substr(opened.find('?') + 1));
    std::vector<std::string> names;
    for (auto& [k, v] : q) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state", "nonce",
                                               "code_challenge", "code_challenge_method", "device_name"}));
    // These two look at the raw query because decoding hides the form encoding: spaces must be
    // "+", and ":" must be "%3A".
    EXPECT_NE(opened.find("&response_type=code&scope=openid+profile+email+launcher+game%3Aplay&state="),
              std::string::npos);
    EXPECT_NE(opened.find("&code_challenge_method=S256&device_name=DESKTOP-1+%28Debian+GNU%2FLinux+12+%28bookworm%29%29"),
              std::string::npos);
    // Pairs 4 and 5 are state and nonce, by the order checked above. They must differ, since each
    // guards a different step and one value must not serve for both.
    EXPECT_EQ(q[4].second.size(), 43u);
    EXPECT_EQ(q[5].second.size(), 43u);
    EXPECT_NE(q[4].second, q[5].second);
    // The browser landed on the listener's page.
    ASSERT_TRUE(visits[0].final.ok());
    EXPECT_NE(visits[0].final->body.find("Вход выполнен · Signed in"), std::string::npos);
    EXPECT_EQ(env.idp.token_requests("authorization_code"), 1u);

    // Six keys in order, private, and no token in the clear.
    std::string file = orv::testing::slurp(env.session_file);
    auto saved = parse_saved(file);
    ASSERT_TRUE(saved);
    // Parsing the file and dumping it again gives the same bytes, so it holds no extra key and no
    // other layout.
    EXPECT_EQ(file, dump_saved(*saved));
    EXPECT_EQ(file.find("{\n  \"issuer\": "), 0u);
    EXPECT_NE(file.back(), '\n');
    // The word struct is needed because stat is also the name of the function called below.
    struct stat st {};
    ASSERT_EQ(::stat(env.session_file.c_str(), &st), 0);
    // The mask drops the file-type bits. What remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& secret : env.idp.issued_secrets()) EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    auto loaded = load_session(env.store, env.config());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(env.idp.live_access_token(*env.store.cache.access_token));
    EXPECT_TRUE(env.store.cache.loaded);
}

TEST_F(SignIn, SigningInAgainRevokesTheReplacedAccessToken) {
    ASSERT_TRUE(sign_in().ok());
    // A copy, because the second sign-in replaces the cached token.
    std::string first = *env.store.cache.access_token;
    ASSERT_TRUE(sign_in().ok());
    EXPECT_NE(*env.store.cache.access_token, first);
    // Exactly the replaced token is revoked; the new one must not appear in the list.
    EXPECT_EQ(env.idp.revoked(), std::vector<std::string>{first});
}

TEST_F(SignIn, ABadIdTokenSavesNothing) {
    struct Case {
        const char* name;
        std::function<void(test::OidcProvider::Switches&)> change;
        bool accepted;
    };
    // The clock tolerance lies between the two expiry cases: 30 s late passes, 61 s late does not.
    // An audience array is fine if it suits the client. Without a kid the key is accepted when
    // there is just one, since with two the choice would be a guess. The HS256 case signs with the
    // public key, which anyone can have, so a verifier must not let the token's header turn that
    // key into a shared secret.
    const std::vector<Case> cases = {
        {"expired 30 s ago", [](auto& s) { s.id_exp_offset = -30; }, true},
        {"audience array", [](auto& s) { s.aud_array = true; }, true},
        {"expired 61 s ago", [](auto& s) { s.id_exp_offset = -61; }, false},
        {"other audience", [](auto& s) { s.aud = "someone-else"; }, false},
        {"other nonce", [](auto& s) { s.nonce = "not-the-nonce"; }, false},
        {"other issuer", [](auto& s) { s.iss = "https://evil.example"; }, false},
        {"unknown kid", [](auto& s) { s.kid = "k9"; }, false},
        {"flipped signature byte", [](auto& s) { s.flip_signature = true; }, false},
        {"alg none", [](auto& s) { s.alg = "none"; }, false},
        {"HS256 keyed with the public key", [](auto& s) { s.alg = "HS256"; }, false},
        {"no kid, two keys", [](auto& s) { s.kid.reset(); s.second_key = true; }, false},
        {"no kid, one key", [](auto& s) { s.kid.reset(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Accepted cases write the file, and a leftover would make the next rejected case look as
        // if it had saved something.
        std::filesystem::remove(env.session_file);
        env.idp.set([](auto& s) { s = test::OidcProvider::Switches{}; });
        env.idp.set(c.change);
        auto r = sign_in();
        if (c.accepted) {
            EXPECT_TRUE(r.ok()) << error_of(r);
            EXPECT_TRUE(std::filesystem::exists(env.session_file));
        } else {
            // Every rejected token gives the same text, so the message does not tell which check
            // failed.
            EXPECT_EQ(error_of(r), "сайт входа выдал чужой или просроченный id_token");
            EXPECT_FALSE(std::filesystem::exists(env.session_file));
        }
    }
}

TEST_F(SignIn, RefusalsOfTheProviderAndTheBrowser) {
    env.idp.set([](auto& s) { s.deny = true; });
    EXPECT_EQ(error_of(sign_in()), "Вход отклонён на сайте");
    // The player's refusal arrives in place of a code, so there is nothing to exchange and no
    // token request of any kind.
    EXPECT_EQ(env.idp.token_requests(), 0u);

    env.idp.set([](auto& s) { s.deny = false; s.token_status = 400; });
    EXPECT_EQ(error_of(sign_in()), "сайт входа отказал: invalid_grant");

    // Status 0 returns the token endpoint to its own answers, so the missing refresh token is the
    // one defect left.
    env.idp.set([](auto& s) { s.token_status = 0; s.omit_refresh_token = true; });
    EXPECT_EQ(error_of(sign_in()), "сайт входа вернул некорректный ответ");

    env.browser.fail_to_open();
    EXPECT_EQ(error_of(sign_in()), "не удалось открыть браузер: нет браузера");
    EXPECT_FALSE(std::filesystem::exists(env.session_file));
    // Every one of these failures must clear the pending slot, or a later cancel would find a
    // sign-in that has already ended.
    EXPECT_EQ(pending.sender, nullptr);
}

TEST_F(SignIn, ACodeExchangeRedirectedElsewhereSendsTheSecretsNowhere) {
    test::HttpServer sink;
    // The sink answers any path with 200, so a client that followed the redirect would reach it
    // and be counted.
    sink.fallback([](const test::ServerRequest&) { return test::text_reply(200, "{}"); });
    env.idp.set([&](auto& s) { s.token_redirect = sink.url("/steal"); });
    auto r = sign_in();
    // The 307 is reported as the provider's refusal. Following it would repeat the body, with the
    // authorization code and its verifier, at the other address.
    EXPECT_EQ(error_of(r), "сайт входа отказал: 307 Temporary Redirect");
    EXPECT_EQ(sink.request_count(), 0u);
}

TEST_F(SignIn, CancelEndsTheWaitAndANewerSignInReplacesTheOlder) {
    // The browser notes the address but does not go there, so a sign-in waits until something ends
    // it.
    env.browser.only_record();
    auto first = std::async(std::launch::async, [&] { return sign_in(); });
    // The first must have opened its page before the second starts; otherwise either thread could
    // turn out to be the older.
    ASSERT_TRUE(test::wait_until([&] { return env.browser.visits().size() == 1; }));
    auto second = std::async(std::launch::async, [&] { return sign_in(); });
    // Nobody has called cancel yet: the start of the second sign-in is what ends the first.
    EXPECT_EQ(error_of(first.get()), "Вход отменён");
    ASSERT_TRUE(test::wait_until([&] { return env.browser.visits().size() == 2; }));
    {
        // The running sign-in uses the same slot from another thread, so it is read under the
        // mutex.
        std::lock_guard lk(pending.mu);
        EXPECT_NE(pending.sender, nullptr) << "the older one's clean-up left the newer sender";
    }
    EXPECT_TRUE(cancel_pending_sign_in(pending));
    EXPECT_EQ(error_of(second.get()), "Вход отменён");
    // The second sign-in has finished and cleared its slot, so false reports that there was
    // nothing to cancel.
    EXPECT_FALSE(cancel_pending_sign_in(pending));
    EXPECT_EQ(env.idp.token_requests(), 0u);
    EXPECT_FALSE(std::filesystem::exists(env.session_file));
}

TEST_F(SignIn, TheLogHoldsNoSecret) {
    LogCapture logs(env.tmp.path / "logs");
    ASSERT_TRUE(sign_in().ok());
    ASSERT_TRUE(sign_in().ok());  // revokes the first access token
    // The failing exchange puts the error path into the log too.
    env.idp.set([](auto& s) { s.token_status = 400; });
    (void)sign_in();
    std::string text = logs.text();
    // Shows that the capture works; with an empty log the search for secrets would pass without
    // proving anything.
    EXPECT_NE(text.find("signed in with Orvellin ID"), std::string::npos);
    for (const auto& secret : env.idp.issued_secrets()) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace orv::account::testing
