// The account-service client against the loopback provider and scripted replies.
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "support/http_server.hpp"

namespace orv::account::testing {
namespace {

using test::HttpServer;
using test::Reply;
using test::ServerRequest;

// An unset variable, an empty one, one of blanks alone and one holding the byte 0xFF, which cannot
// occur in valid UTF-8, end in the same default. A usable value loses the tab, spaces and newline
// around it.
TEST(IdSetting, BlankOrUnsetGivesTheDefaultBlanksAroundAreTrimmed) {
    struct Case {
        std::optional<std::string> value;
        std::string want;
    };
    for (const auto& c : {Case{std::nullopt, "dflt"}, Case{"   ", "dflt"}, Case{"\t https://id.x \n", "https://id.x"},
                          Case{"\xff", "dflt"}, Case{"", "dflt"}}) {
        // The map is made anew for each case, so the unset case really has no "V" and inherits
        // nothing from the case before.
        std::map<std::string, std::string> vars;
        if (c.value) vars["V"] = *c.value;
        EXPECT_EQ(read_id_setting(fixed_env(vars), "V", "dflt"), c.want) << c.value.value_or("<unset>");
    }
    // rfind with a start of 0 can match at position 0 alone, so this is a prefix test.
    EXPECT_EQ(default_issuer().rfind("https://", 0), 0u);
    EXPECT_EQ(default_client_id().size(), 36u);
}

// The helpers run one client coroutine to its end on env.rt and hand back its result. They call
// env.config() afresh inside the coroutine, so a provider switch or a variable changed between two
// calls takes effect on the next one.
struct Service : ::testing::Test {
    AccountEnv env;
    Result<DiscoveryDocument> discover() {
        return run_on<Result<DiscoveryDocument>>(env.rt, [&]() -> asio::awaitable<Result<DiscoveryDocument>> {
            co_return co_await discover_provider(env.http, env.config(), env.fast());
        });
    }
    // The lambda captures token by reference. That works because run_on returns with the finished
    // result, so the parameter outlives the coroutine that reads it.
    OrRefreshError<Session> refresh(std::string token) {
        return run_on<OrRefreshError<Session>>(env.rt, [&]() -> asio::awaitable<OrRefreshError<Session>> {
            co_return co_await refresh_session(env.http, env.config(), token, env.fast());
        });
    }
    // The access token is fixed to "at", which the last check of the user-info test looks for in
    // the Authorization header.
    OrRefreshError<UserInfo> userinfo(std::string url) {
        return run_on<OrRefreshError<UserInfo>>(env.rt, [&]() -> asio::awaitable<OrRefreshError<UserInfo>> {
            co_return co_await fetch_userinfo(env.http, url, "at", env.fast());
        });
    }
};

// Switches stay set until changed, so each step turns off the one before it; otherwise an earlier
// defect could hide the one being tested.
TEST_F(Service, DiscoverySwitches) {
    ASSERT_TRUE(discover().ok());
    EXPECT_EQ(discover()->revocation_endpoint, env.idp.url("/revoke"));

    // With this switch discovery still succeeds and merely reports no revocation endpoint, because
    // that endpoint is optional.
    env.idp.set([](auto& s) { s.revocation_42 = true; });
    auto d42 = discover();
    ASSERT_TRUE(d42.ok());
    EXPECT_FALSE(d42->revocation_endpoint);

    // A plain-HTTP revocation address, unlike an unusable value, fails the whole discovery, and
    // the message names the address.
    env.idp.set([](auto& s) { s.revocation_42 = false; s.revocation_plain_http = true; });
    EXPECT_EQ(user_message(discover().error()), "небезопасный адрес (требуется HTTPS): http://id.example.org/revoke");
    // The refresh token is freshly minted, so the failure comes from discovery. It must be
    // Unreachable: Refused would tell the caller that the token itself is dead.
    auto r = refresh(env.idp.mint_refresh_token());
    ASSERT_TRUE(std::holds_alternative<RefreshError>(r));
    EXPECT_EQ(std::get<RefreshError>(r).kind, RefreshError::Kind::Unreachable);

    env.idp.set([](auto& s) { s.revocation_plain_http = false; s.other_issuer = true; });
    EXPECT_EQ(user_message(discover().error()), "сайт входа назвал другого издателя (issuer)");

    // A configured issuer with "/" is fetched without it and needs a document that keeps it.
    env.idp.set([](auto& s) { s.other_issuer = false; s.trailing_slash = true; });
    env.reset_env();
    ASSERT_TRUE(discover().ok());
    // The same document that passed a moment ago now fails, since the two issuers differ by the
    // final slash. They are compared exactly, without evening out the slash.
    env.vars["ORVELLIN_ID_ISSUER"] = env.idp.url("");
    EXPECT_EQ(user_message(discover().error()), "сайт входа назвал другого издателя (issuer)");

    // The configured issuer is held to the same HTTPS rule as the addresses inside the document,
    // with the same message.
    env.vars["ORVELLIN_ID_ISSUER"] = "http://example.org";
    EXPECT_EQ(user_message(discover().error()), "небезопасный адрес (требуется HTTPS): http://example.org");
}

TEST_F(Service, RefreshOutcomes) {
    // Kept because the first refresh spends it and the "spent token" case sends it again.
    const std::string minted = env.idp.mint_refresh_token();
    auto first = refresh(minted);
    ASSERT_TRUE(std::holds_alternative<Session>(first));
    const auto& s = std::get<Session>(first);
    EXPECT_EQ(s.display_name, "Игрок Один");
    EXPECT_TRUE(env.idp.live_access_token(s.access_token));

    struct Case {
        const char* name;
        std::function<void(test::OidcProvider::Switches&)> change;
        RefreshError::Kind kind;
        std::string why;
    };
    // Refused is kept for the provider's own invalid_grant. A 503 or an incomplete answer says
    // nothing about the token, so both are Unreachable. An answer without a new refresh token
    // counts as incomplete: the old one has been rotated away, and the session could not be
    // renewed again.
    const std::vector<Case> cases = {
        {"spent token", [](auto&) {}, RefreshError::Kind::Refused, "invalid_grant"},
        {"503", [](auto& s) { s.token_status = 503; }, RefreshError::Kind::Unreachable,
         "сайт входа ответил 503 Service Unavailable"},
        {"no refresh token", [](auto& s) { s.omit_refresh_token = true; }, RefreshError::Kind::Unreachable,
         "сайт входа вернул некорректный ответ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to default switches first, so that the 503 of one case does not answer the next.
        env.idp.set([](auto& s) { s = test::OidcProvider::Switches{}; });
        env.idp.set(c.change);
        // The minted token was rotated away by the first refresh.
        std::string token = std::string(c.name) == "spent token" ? minted : env.idp.mint_refresh_token();
        auto r = refresh(token);
        ASSERT_TRUE(std::holds_alternative<RefreshError>(r));
        EXPECT_EQ(std::get<RefreshError>(r).kind, c.kind);
        EXPECT_EQ(std::get<RefreshError>(r).why, c.why);
    }
}

TEST_F(Service, UserInfoFieldsAndStatuses) {
    HttpServer srv;
    std::string body;
    int status = 200;
    // The handler reads body and status by reference, so the test changes the answer without a new
    // route. It changes them between finished requests, not during one.
    srv.route("/ui", [&](const ServerRequest&) {
        return status == 200 ? Reply{.status = 200, .body = body} : test::text_reply(status, "nope");
    });
    struct Case {
        std::string body;
        std::string name, email, picture;
    };
    const std::vector<Case> cases = {
        {R"({"name":" Аня ","email":"a@x","picture":"https://p"})", " Аня ", "a@x", "https://p"},
        {R"({"name":"  ","preferred_username":"anya","email":"a@x","picture":"http://p"})", "anya", "a@x", ""},
        {R"({"name":1,"email":"a@x","picture":"https://"})", "a@x", "a@x", "https://"},
        {R"({"picture":"https:/"})", "", "", ""},
        {R"([1,2])", "", "", ""},
    };
    for (const auto& c : cases) {
        body = c.body;
        auto r = userinfo(srv.url("/ui"));
        ASSERT_TRUE(std::holds_alternative<UserInfo>(r)) << c.body;
        const auto& u = std::get<UserInfo>(r);
        EXPECT_EQ(u.display_name, c.name) << c.body;
        EXPECT_EQ(u.email, c.email) << c.body;
        EXPECT_EQ(u.picture, c.picture) << c.body;
    }
    // A 401 means that the access token was rejected, and its reason is the bare status. The 500
    // below gets the worded message about the site's answer instead.
    status = 401;
    auto refused = userinfo(srv.url("/ui"));
    ASSERT_TRUE(std::holds_alternative<RefreshError>(refused));
    EXPECT_EQ(std::get<RefreshError>(refused).kind, RefreshError::Kind::Refused);
    EXPECT_EQ(std::get<RefreshError>(refused).why, "401 Unauthorized");
    status = 500;
    EXPECT_EQ(std::get<RefreshError>(userinfo(srv.url("/ui"))).why, "сайт входа ответил 500 Internal Server Error");
    EXPECT_EQ(srv.requests().back().header("Authorization"), "Bearer at");
}

TEST_F(Service, RevocationNeedsAnEndpointAndFollowsNoRedirect) {
    // revoke_token gives the test nothing to check, so the coroutine returns true merely to have a
    // value for run_on. The effect is read from the provider's list.
    auto revoke = [&](const std::string& token) {
        run_on<bool>(env.rt, [&]() -> asio::awaitable<bool> {
            co_await revoke_token(env.http, env.config(), token, env.fast());
            co_return true;
        });
    };
    revoke("at-1");
    EXPECT_EQ(env.idp.revoked(), std::vector<std::string>{"at-1"});
    // Without a revocation endpoint the call still completes quietly, and the list stays at the
    // one earlier token.
    env.idp.set([](auto& s) { s.no_revocation = true; });
    revoke("at-2");
    EXPECT_EQ(env.idp.revoked().size(), 1u);

    // A token endpoint that answers 307 to another address: the refresh token goes nowhere.
    HttpServer sink;
    env.idp.set([&](auto& s) {
        s.no_revocation = false;
        s.token_redirect = sink.url("/steal");
    });
    auto r = run_on<OrRefreshError<Session>>(env.rt, [&]() -> asio::awaitable<OrRefreshError<Session>> {
        co_return co_await refresh_session(env.http, env.config(), "rt-x", env.fast());
    });
    ASSERT_TRUE(std::holds_alternative<RefreshError>(r));
    EXPECT_EQ(std::get<RefreshError>(r).why, "сайт входа ответил 307 Temporary Redirect");
    // A 307 asks the client to repeat the same method and body, so following it would have
    // delivered the refresh token to the sink.
    EXPECT_EQ(sink.request_count(), 0u);
}

}  // namespace
}  // namespace orv::account::testing
