// The signed site commands through the dispatcher of a headless launcher: a real session file, the
// loopback provider renewing tokens and the loopback site API checking them.
#include <gtest/gtest.h>

#include "account/session_store.hpp"
#include "app/app_fixture.hpp"
#include "core/log.hpp"
#include "support/http_server.hpp"
#include "support/oidc_provider.hpp"
#include "support/site_api.hpp"

namespace orv::app::testing {
namespace {

namespace fs = std::filesystem;
using test::Reply;

// Expected when a purchase was sent but no readable answer came back in time, so its outcome is
// unknown.
const std::string kUncertain = "сайт не ответил, но покупка могла пройти. Проверьте баланс, прежде чем повторять";
// Expected when the site answers 401 even to a freshly renewed token.
const std::string kNotAccepted = "сайт не принял вход из лаунчера";

// The caller's extra headers come first and the content type is appended to them, which lets a
// case add Retry-After.
Reply json_reply(int status, std::string body, test::Headers extra = {}) {
    extra.emplace_back("Content-Type", "application/json");
    return Reply{.status = status, .headers = std::move(extra), .body = std::move(body)};
}

// A signed command takes the saved refresh token, gets an access token from the loopback provider
// and sends it to the loopback site. Where no reply is scripted, the site answers with the path,
// query, method and body it received, and tests read these back through data. The launcher is
// declared after both servers, so it is destroyed before them.
struct SignedSite : ::testing::Test {
    test::OidcProvider idp;
    test::SiteApi site{idp};
    Launcher l;
    fs::path session_file;

    void SetUp() override {
        // The provider's address and client id are set before start. signed_in saves its session
        // under the same pair.
        l.vars["ORVELLIN_ID_ISSUER"] = idp.issuer();
        l.vars["ORVELLIN_ID_CLIENT"] = idp.client_id();
        ASSERT_TRUE(l.start());
        auto app = l.app();
        app->site_config.base = site.base() + "/";  // a trailing slash is dropped
        // The delays in the tests are chosen around these two limits: 1.8, 2.2 and 2.5 seconds are
        // past the ordinary one but within the purchase limit, and 6 seconds is past both.
        app->site_config.tuning.request_limit = std::chrono::milliseconds(1500);
        app->site_config.tuning.purchase_limit = std::chrono::milliseconds(4000);
        app->account_tuning.request_limit = std::chrono::seconds(5);
        session_file = l.data_dir / "orvellin-id.json";
    }

    // The saved session and the cached profile that the account commands leave after a start.
    void signed_in(const std::string& refresh_token = "") {
        auto app = l.app();
        account::IdConfig config{idp.issuer(), idp.client_id()};
        // By default the provider mints a refresh token it will accept. A made-up token passed in
        // gives a session whose first renewal is refused.
        std::string rt = refresh_token.empty() ? idp.mint_refresh_token() : refresh_token;
        // No access token is stored here, so the first signed command has to renew before it can
        // send anything.
        ASSERT_TRUE(account::save_session(*app->session, config, "Игрок", "p@example.org", "", rt).ok());
        // The cached profile is filled in so that tests can see whether a failure clears it or
        // leaves it.
        app->session->cache.profile = account::Profile{"Игрок", "p@example.org", ""};
        app->session->cache.loaded = true;
    }
    // Counts renewal requests that reached the provider, including those it refused.
    std::size_t grants() const { return idp.token_requests("refresh_token"); }

    // The 20 seconds are well above the request, purchase and renewal limits set in SetUp, so a
    // timeout arrives as the command's own failure.
    shell::headless::Reply call(const std::string& cmd, json args) {
        auto r = l.h.wait_reply(l.h.invoke("main", cmd, std::move(args)), std::chrono::seconds(20));
        EXPECT_TRUE(r.has_value()) << cmd << " got no reply";
        return r.value_or(shell::headless::Reply{false, "no reply"});
    }
    // Checks the state as well as the ok flag, because a signed-out answer also comes back as ok
    // but carries no data.
    json data(const std::string& cmd, json args) {
        auto r = call(cmd, std::move(args));
        EXPECT_TRUE(r.ok) << cmd << ": " << r.value.dump();
        EXPECT_EQ(r.value.value("state", ""), "ok") << r.value.dump();
        return r.value.value("data", json());
    }
    std::string failure(const std::string& cmd, json args) {
        auto r = call(cmd, std::move(args));
        EXPECT_FALSE(r.ok) << cmd << ": " << r.value.dump();
        return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
    }
    // The target of the last request the site saw.
    std::string last_target() const {
        auto all = site.requests();
        return all.empty() ? std::string() : all.back().method + " " + all.back().target;
    }
    // The log is flushed first so that lines still waiting reach the files. The files are joined
    // in directory order, which is unspecified, so the result is fit for searching and not for
    // checking order.
    std::string log_text() {
        log::flush();
        std::string all;
        for (const auto& e : fs::directory_iterator(l.data_dir / "logs")) all += orv::testing::slurp(e.path());
        return all;
    }
};

// Tests that script "shop/x1/mount" answer this item, because its server and slug form that path.
const json kItem = {{"lang", "ru-RU"}, {"server", "x1"}, {"slug", "mount"}};

// One call of each of the ten commands, with arguments the page sends.
std::vector<std::pair<std::string, json>> every_site_command() {
    return {
        {"shop_catalogue", {{"lang", "ru"}, {"server", nullptr}, {"query", json::object()}}},
        {"shop_item", kItem},
        {"buy_item", {{"lang", "ru"}, {"server", "x1"}, {"item", 15}, {"character", 12}}},
        {"gift_recipient", {{"lang", "ru"}, {"server", "x1"}, {"name", "Друг"}}},
        {"gift_item", {{"lang", "ru"}, {"server", "x1"}, {"item", 1}, {"character", 2}, {"words", "!"}}},
        {"top_up_terms", {{"lang", "ru"}}},
        {"top_up", {{"coins", 100}, {"method", "card"}}},
        {"vote_pages", {{"lang", "ru"}}},
        {"friends", {{"lang", "ru"}, {"action", {{"do", "sync"}, {"state", "online"}}}}},
        {"messages", {{"lang", "ru"}, {"action", {{"do", "unread"}}}}},
    };
}

// The fixture does not sign in by itself, so here there is no session at all. Each command must
// answer with the signed-out state as a success, without turning to the provider or the site.
TEST_F(SignedSite, SignedOutAnswersWithoutAnyTraffic) {
    for (const auto& [cmd, args] : every_site_command()) {
        auto r = call(cmd, args);
        EXPECT_TRUE(r.ok) << cmd << ": " << r.value.dump();
        EXPECT_EQ(r.value.dump(), R"({"state":"signed_out"})") << cmd;
    }
    EXPECT_EQ(site.request_count(), 0u);
    EXPECT_EQ(idp.token_requests(), 0u);
}

TEST_F(SignedSite, RenewsFirstThenGivesUpOnASecondRefusal) {
    signed_in();
    // This 401 is scripted, so the site refuses whatever token arrives, fresh or not.
    site.script("shop/x1/mount", json_reply(401, "{}"));
    EXPECT_EQ(failure("shop_item", kItem), kNotAccepted);
    EXPECT_EQ(grants(), 1u) << "no token: one renewal before the send, none after it";
    EXPECT_EQ(site.request_count(), 1u);

    // Now a cached token: refused, renewed once, sent again, refused again.
    EXPECT_EQ(failure("shop_item", kItem), kNotAccepted);
    EXPECT_EQ(grants(), 2u);
    EXPECT_EQ(site.request_count(), 3u);
    // The first two sends carry the same token, which proves the cache was used, and the third
    // carries a different one, which proves the renewal.
    auto tokens = site.tokens();
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0], tokens[1]);
    EXPECT_NE(tokens[1], tokens[2]);
}

TEST_F(SignedSite, TwoRequestsRefusedWithOneTokenShareOneRenewal) {
    signed_in();
    // This call leaves a valid access token in the cache, which the next step makes stale.
    EXPECT_EQ(data("shop_item", kItem)["path"], "/api/v1/shop/x1/mount");
    EXPECT_EQ(grants(), 1u);
    idp.expire_access_tokens();
    site.script("vote", [](const test::ServerRequest&) {
        auto r = json_reply(200, R"({"pages":[]})");
        r.delay = std::chrono::milliseconds(100);
        return r;
    });
    // Both commands are started before either is waited for, so they are under way together with
    // the same stale token.
    auto a = l.h.invoke("main", "vote_pages", {{"lang", "ru"}});
    auto b = l.h.invoke("main", "shop_item", kItem);
    auto ra = l.h.wait_reply(a, std::chrono::seconds(20)), rb = l.h.wait_reply(b, std::chrono::seconds(20));
    ASSERT_TRUE(ra && rb);
    EXPECT_TRUE(ra->ok && rb->ok) << ra->value.dump() << " " << rb->value.dump();
    EXPECT_EQ(ra->value["data"], (json{{"pages", json::array()}}));
    // One grant came from the first call and one is shared by the pair. Two separate renewals
    // would make it three.
    EXPECT_EQ(grants(), 2u) << "the second found the renewed token";
    // Both requests did go out with the stale token and were refused, so the shared renewal was
    // really put to the test.
    EXPECT_EQ(site.refused_tokens(), 2u);
}

TEST_F(SignedSite, RefusedRenewalSignsOut) {
    // The provider does not know this refresh token, so it refuses the renewal itself, which
    // counts as the end of the session.
    signed_in("rt-the-provider-never-issued");
    EXPECT_EQ(call("shop_item", kItem).value.dump(), R"({"state":"signed_out"})");
    // Signing out removes the file and the cached profile together, and the request is not sent to
    // the site.
    EXPECT_FALSE(fs::exists(session_file));
    EXPECT_FALSE(l.app()->session->cache.profile.has_value());
    EXPECT_EQ(site.request_count(), 0u);
    EXPECT_NE(log_text().find("Orvellin ID: session refused on renewal, forgetting it"), std::string::npos);
    // Signed out from now on, without asking the provider again.
    EXPECT_EQ(call("vote_pages", {{"lang", "ru"}}).value.dump(), R"({"state":"signed_out"})");
    EXPECT_EQ(grants(), 1u);
}

TEST_F(SignedSite, UnreachableProviderFailsAndKeepsTheSession) {
    signed_in();
    // A 503 from the provider says nothing about the token, so the command fails but the session
    // must stay. Only a refusal of the token may end it.
    idp.set([](auto& sw) { sw.token_status = 503; });
    auto text = failure("vote_pages", {{"lang", "ru"}});
    EXPECT_NE(text.find("503"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(session_file));
    EXPECT_TRUE(l.app()->session->cache.profile.has_value());
    EXPECT_EQ(site.request_count(), 0u);
    // Zero puts the provider back to its normal answers. The kept session then works without a new
    // sign-in.
    idp.set([](auto& sw) { sw.token_status = 0; });
    EXPECT_EQ(data("vote_pages", {{"lang", "ru"}})["path"], "/api/v1/vote");
}

TEST_F(SignedSite, UnsavedRotationStillServesTheRequest) {
    signed_in();
    // A directory under the temporary file's name makes saving the rotated token fail, while the
    // renewal itself succeeds.
    fs::create_directories(l.data_dir / "orvellin-id.json.tmp");
    EXPECT_EQ(data("vote_pages", {{"lang", "en-US"}})["query"], "lang=en");
    // The renewal has used up the token in the file, so leaving it there would make the next start
    // fail on a spent token.
    EXPECT_FALSE(fs::exists(session_file)) << "the spent refresh token is not kept";
    EXPECT_NE(log_text().find("Orvellin ID: could not save the rotated token"), std::string::npos);
    // The renewed token serves this run.
    EXPECT_EQ(data("vote_pages", {{"lang", "en-US"}})["method"], "GET");
    // Both requests were served by one renewal, because the access token lives in memory and does
    // not depend on the file.
    EXPECT_EQ(grants(), 1u);
}

TEST_F(SignedSite, StatusAnswers) {
    signed_in();
    struct Case {
        Reply reply;
        std::string want;
    };
    const std::string later = "слишком много запросов, попробуйте чуть позже";
    // Waits of more than a minute are rounded up: 121 seconds is 2 minutes and 1 second, shown as
    // 3 minutes. A date in Retry-After is not read as a wait, and a 429 ignores the site's
    // message. Other errors show the message when it is text, even empty text, and otherwise the
    // status code with its name.
    const std::vector<Case> cases = {
        {json_reply(429, "{}", {{"Retry-After", "30"}}), "слишком много запросов, подождите 30 с"},
        {json_reply(429, "{}", {{"Retry-After", "+30"}}), "слишком много запросов, подождите 30 с"},
        {json_reply(429, "{}", {{"Retry-After", "121"}}), "слишком много запросов, подождите 3 мин"},
        {json_reply(429, "{}", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), later},
        {json_reply(429, R"({"message":"не читается"})"), later},
        {json_reply(500, R"({"message":"склад закрыт"})"), "склад закрыт"},
        {json_reply(500, R"({"message":""})"), ""},
        {json_reply(500, R"({"message":7})"), "сайт ответил 500 Internal Server Error"},
        {test::text_reply(500, "oops"), "сайт ответил 500 Internal Server Error"},
        {test::text_reply(599, ""), "сайт ответил 599 <unknown status code>"},
        {test::text_reply(200, "not json"), ""},  // the full network text, checked below
    };
    for (const auto& c : cases) {
        site.script("shop/x1/mount", c.reply);
        auto got = failure("shop_item", kItem);
        // Only the start of the text is compared here, because the detail after it is not fixed by
        // this test.
        if (c.reply.status == 200)
            EXPECT_EQ(got.rfind("сетевая ошибка: ", 0), 0u) << got;
        else
            EXPECT_EQ(got, c.want) << c.reply.status << " " << c.reply.body;
    }
    // Each case costs exactly one request, so neither a 429 nor a 5xx is tried again by the
    // launcher.
    EXPECT_EQ(site.request_count(), cases.size()) << "no retries";
    EXPECT_EQ(grants(), 1u);
}

TEST_F(SignedSite, RequestsOnTheSitesLog) {
    signed_in();
    struct Case {
        std::string cmd;
        json args;
        std::string target;
        // Null stands for a request without a body, which is also what the site reports for one.
        json body = nullptr;
    };
    // The rows show what is normalized: search text and names are trimmed, a blank search is left
    // out, and page 0 or a missing page becomes 1. The query may also be a list read by position,
    // where the third value is the sort, the fifth affordable and the sixth the page. An "after"
    // of 0 is sent but a null one is dropped, and the largest 64-bit id passes without losing
    // digits.
    const std::vector<Case> cases = {
        {"shop_catalogue",
         {{"lang", "ru"}, {"server", "x1"}, {"query", {{"category", "a b"}, {"search", " x y "}, {"discounted", true}}}},
         "GET /api/v1/shop/x1?lang=ru&category=a+b&search=x+y&discounted=1&page=1"},
        {"shop_catalogue", {{"lang", "fr"}, {"query", {{"page", 0}, {"search", "   "}}}}, "GET /api/v1/shop?lang=fr&page=1"},
        {"shop_catalogue", {{"lang", "fr"}, {"server", nullptr}, {"query", {{"page", 1}}}}, "GET /api/v1/shop?lang=fr&page=1"},
        {"shop_catalogue", {{"lang", "pt"}, {"server", "x1"}, {"query", {"", "", "new", false, true, 3}}},
         "GET /api/v1/shop/x1?lang=en&sort=new&affordable=1&page=3"},
        {"buy_item", {{"lang", "ru"}, {"server", "x1"}, {"item", 15}, {"character", 12}},
         "POST /api/v1/shop/x1/15/purchase?lang=ru", {{"character_id", 12}}},
        {"gift_item", {{"lang", "ru"}, {"server", "x1"}, {"item", 15}, {"character", 12}, {"words", "   "}},
         "POST /api/v1/shop/x1/15/gift?lang=ru", {{"character_id", 12}, {"message", ""}}},
        {"gift_recipient", {{"lang", "ru"}, {"server", "x1"}, {"name", "  Друг  "}},
         "GET /api/v1/shop/x1/gift/recipient?lang=ru&name=%D0%94%D1%80%D1%83%D0%B3"},
        {"gift_recipient", {{"lang", "ru"}, {"server", "x1"}, {"name", ""}}, "GET /api/v1/shop/x1/gift/recipient?lang=ru&name="},
        {"top_up_terms", {{"lang", "ru"}}, "GET /api/v1/donate?lang=ru"},
        {"friends", {{"lang", "ru"}, {"action", {{"do", "accept"}, {"id", 0}}}}, "POST /api/v1/friends/0/accept?lang=ru"},
        {"friends", {{"lang", "ru"}, {"action", {{"do", "remove"}, {"id", 18446744073709551615ull}}}},
         "DELETE /api/v1/friends/18446744073709551615?lang=ru"},
        {"friends", {{"lang", "ru"}, {"action", {{"do", "sync"}, {"state", "online"}}}},
         "PUT /api/v1/friends/presence?lang=ru", {{"game", nullptr}, {"state", "online"}}},  // no catalog loaded
        {"messages", {{"lang", "ru"}, {"action", {{"do", "read"}, {"id", 7}, {"after", 0}}}}, "GET /api/v1/messages/7?lang=ru&after=0"},
        {"messages", {{"lang", "ru"}, {"action", {{"do", "read"}, {"id", 7}, {"after", nullptr}}}}, "GET /api/v1/messages/7?lang=ru"},
        {"messages", {{"lang", "ru"}, {"action", {{"do", "read"}, {"id", 7}, {"before", 20}, {"after", 10}}}},
         "GET /api/v1/messages/7?lang=ru&after=10&before=20"},
        {"messages", {{"lang", "ru"}, {"action", {{"do", "report"}, {"id", 7}, {"reason", "spam"}}}},
         "POST /api/v1/messages/7/report?lang=ru", {{"reason", "spam"}}},
    };
    // All cases share one session, and each is answered by the site's description of the request,
    // so both the logged target and the received body can be compared.
    for (const auto& c : cases) {
        auto got = data(c.cmd, c.args);
        EXPECT_EQ(last_target(), c.target) << c.cmd << " " << c.args;
        EXPECT_EQ(got["body"], c.body) << c.cmd;
        auto rq = site.requests().back();
        EXPECT_EQ(rq.header("Accept"), "application/json");
        // The content type is checked only where a body was expected.
        if (!c.body.is_null()) {
            EXPECT_EQ(rq.header("Content-Type"), "application/json") << c.cmd;
        }
    }
    // The body's keys go out sorted, and a repeated send is sent again as it is.
    const json send = {{"lang", "ru"}, {"action", {{"key", "k-1"}, {"do", "send"}, {"id", 7}, {"body", "привет"}}}};
    data("messages", send);
    data("messages", send);
    auto all = site.requests();
    ASSERT_GE(all.size(), 2u);
    // The raw text is compared, not the parsed JSON, so the key order and the unescaped Cyrillic
    // letters are fixed too. The "do" and "id" arguments stay out of the body.
    EXPECT_EQ(all[all.size() - 1].body, R"({"body":"привет","key":"k-1"})");
    EXPECT_EQ(all[all.size() - 1].body, all[all.size() - 2].body);
    EXPECT_EQ(all[all.size() - 1].target, all[all.size() - 2].target);
}

TEST_F(SignedSite, TopUpAnswersThePaymentPageOnly) {
    signed_in();
    const json args = {{"coins", 0}, {"method", "card"}};
    // The scheme check ignores case, and the address is handed on exactly as received. The other
    // field, "id", does not reach the page.
    site.script("donate", json_reply(200, R"({"redirect_url":"HTTPS://Pay.Example/c/1","id":5})"));
    auto r = call("top_up", args);
    EXPECT_EQ(r.value.dump(), R"({"state":"ok","data":"HTTPS://Pay.Example/c/1"})");
    auto rq = site.requests().back();
    EXPECT_EQ(rq.target, "/api/v1/donate") << "no query at all";
    // Zero coins are sent on to the site, and "method" travels under the name "payment_method".
    EXPECT_EQ(rq.body, R"({"coins":0,"payment_method":"card"})");
    // Each of these is a 200 without a usable page: plain http, a relative path, a number, no
    // field at all and a list in place of an object.
    for (std::string body : {R"({"redirect_url":"http://pay.example/c"})", R"({"redirect_url":"/c/1"})",
                             R"({"redirect_url":1})", R"({})", R"(["https://pay.example/"])"}) {
        site.script("donate", json_reply(200, body));
        EXPECT_EQ(failure("top_up", args), "платёжная система не дала страницу оплаты") << body;
    }
    // Not a purchase: a reply past the limit is the full network text.
    site.script("donate", [](const test::ServerRequest&) {
        // The delay of 2.5 seconds lies between the ordinary limit of 1.5 and the purchase limit
        // of 4, so a failure here shows that top_up runs under the ordinary one.
        auto rr = json_reply(200, "{}");
        rr.delay = std::chrono::milliseconds(2500);
        return rr;
    });
    EXPECT_EQ(failure("top_up", args).rfind("сетевая ошибка: ", 0), 0u);
}

TEST_F(SignedSite, PurchasesThatMayHaveGoneThrough) {
    signed_in();
    const json buy = {{"lang", "ru"}, {"server", "x1"}, {"item", 15}, {"character", 12}};
    // The site answered 200 but with nothing to parse, so the purchase may have been made. The
    // same empty reply to a plain read, below, is just a network error.
    site.script("shop/x1/15/purchase", test::text_reply(200, ""));
    EXPECT_EQ(failure("buy_item", buy), kUncertain);
    site.script("shop/x1/mount", test::text_reply(200, ""));
    EXPECT_EQ(failure("shop_item", kItem).rfind("сетевая ошибка: ", 0), 0u);

    // Builds a handler that holds an otherwise good reply back for the given time, so that only
    // the delay can cause a failure.
    auto slow = [](std::chrono::milliseconds d) {
        return [d](const test::ServerRequest&) {
            auto r = json_reply(200, "{}");
            r.delay = d;
            return r;
        };
    };
    // Past the ordinary limit but within the purchase limit: the purchase is answered.
    site.script("shop/x1/15/purchase", slow(std::chrono::milliseconds(2200)));
    EXPECT_TRUE(call("buy_item", buy).ok);
    // Six seconds is past the purchase limit of 4. The request had already been sent, so the text
    // must warn that the purchase may have gone through.
    site.script("shop/x1/15/purchase", slow(std::chrono::milliseconds(6000)));
    EXPECT_EQ(failure("buy_item", buy), kUncertain);
    site.script("shop/x1/mount", slow(std::chrono::milliseconds(1800)));
    auto text = failure("shop_item", kItem);
    EXPECT_EQ(text.rfind("сетевая ошибка: ", 0), 0u) << text;
    // Taken before the address changes, so the last check can show that the failed purchase did
    // not reach this site.
    const auto sent = site.request_count();

    // Nobody listens: the purchase surely did not happen.
    l.app()->site_config.base = "http://127.0.0.1:1";
    // The connection itself fails, so nothing was sent and the ordinary network text applies
    // instead of the warning.
    EXPECT_EQ(failure("buy_item", buy).rfind("сетевая ошибка: ", 0), 0u);
    EXPECT_EQ(site.request_count(), sent);
}

TEST_F(SignedSite, MalformedPathsAndArgumentsSendNothing) {
    signed_in();
    // Each value is tried as the server and then as the slug, since both become parts of the path.
    // Dots, slashes, spaces, accented letters and empty text are all refused.
    for (std::string server : {"a.b", "", "é", "a b", "a/b", ".."}) {
        EXPECT_EQ(failure("shop_item", {{"lang", "ru"}, {"server", server}, {"slug", "mount"}}), "неверный адрес товара")
            << server;
        EXPECT_EQ(failure("shop_item", {{"lang", "ru"}, {"server", "x1"}, {"slug", server}}), "неверный адрес товара");
    }
    l.app()->site_config.base = "http://shop.example";
    // Plain http is refused for this public host, though the loopback base in the other tests also
    // uses http.
    EXPECT_EQ(failure("vote_pages", {{"lang", "ru"}}), "небезопасный адрес (требуется HTTPS): http://shop.example");
    // The base is put back so that the failures below come from the arguments and not from the
    // address.
    l.app()->site_config.base = site.base();

    // The upper bound is 2^32 - 1, so 4294967296 in the cases below is the first value out of
    // range.
    const std::string u32 = "целое число от 0 до 4294967295";
    struct Case {
        std::string cmd;
        json args;
        std::string text;
    };
    // Takes JSON values instead of integers so that a case can pass a fraction, a string or a
    // negative number.
    auto buy = [](json item, json character) {
        return json{{"lang", "ru"}, {"server", "x1"}, {"item", item}, {"character", character}};
    };
    // The item is limited to 32 bits, but the character only has to be a non-negative integer, so
    // its text differs. The expected texts come from the shell's own helpers, which keeps the
    // wording in one place.
    const std::vector<Case> cases = {
        {"buy_item", buy(-1, 1), shell::texts::wrong_arg("item", "buy_item", u32)},
        {"buy_item", buy(1.5, 1), shell::texts::wrong_arg("item", "buy_item", u32)},
        {"buy_item", buy(4294967296ull, 1), shell::texts::wrong_arg("item", "buy_item", u32)},
        {"buy_item", buy("15", 1), shell::texts::wrong_arg("item", "buy_item", u32)},
        {"buy_item", buy(1, -1), shell::texts::wrong_arg("character", "buy_item", "неотрицательное целое число")},
        {"top_up", {{"coins", 4294967296ull}, {"method", "card"}}, shell::texts::wrong_arg("coins", "top_up", u32)},
        {"top_up", {{"coins", -1}, {"method", "card"}}, shell::texts::wrong_arg("coins", "top_up", u32)},
        {"shop_item", {{"lang", "ru"}, {"slug", "x"}}, shell::texts::missing_arg("server", "shop_item")},
        {"shop_catalogue", {{"lang", "ru"}, {"query", "x"}}, shell::texts::wrong_arg("query", "shop_catalogue", "объект или список")},
        {"shop_catalogue", {{"lang", "ru"}, {"server", 1}, {"query", json::object()}},
         shell::texts::wrong_arg("server", "shop_catalogue", "строка")},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.cmd, c.args), c.text) << c.cmd << " " << c.args;
    // Refusals of the structured readers name the argument and quote the reader.
    for (auto [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"shop_catalogue", {{"lang", "ru"}, {"query", {{"page", -1}}}}},
             {"shop_catalogue", {{"lang", "ru"}, {"query", {"", "", "", false, false, 1, 1}}}},
             {"friends", {{"lang", "ru"}, {"action", {{"id", 1}}}}},
             {"friends", {{"lang", "ru"}, {"action", {{"do", "accept"}, {"id", "12"}}}}},
             {"messages", {{"lang", "ru"}, {"action", {{"do", "send"}, {"id", 7}, {"body", "x"}}}}},
             {"messages", {{"lang", "ru"}, {"action", {{"do", "read"}, {"id", 2.5}}}}}}) {
        std::string key = cmd == "shop_catalogue" ? "query" : "action";
        // Only the beginning is compared: the command and the key are fixed, while the rest is the
        // reader's own explanation. The list query fails here with seven values where six were
        // accepted earlier.
        EXPECT_EQ(failure(cmd, args).rfind("неверные аргументы команды " + cmd + ": ключ " + key + ": ", 0), 0u) << args;
    }
    EXPECT_EQ(site.request_count(), 0u);
    // The session was valid, yet no token was asked for, so arguments and addresses are checked
    // before any renewal.
    EXPECT_EQ(idp.token_requests(), 0u);
}

TEST_F(SignedSite, TheTokenStaysWithTheSite) {
    signed_in();
    // A second server on its own port, on the same machine, stands in for a foreign origin.
    test::HttpServer elsewhere;
    site.script("vote", test::redirect_reply(elsewhere.url("/landing")));
    elsewhere.route("/landing", [](const test::ServerRequest&) { return json_reply(200, R"({"moved":true})"); });
    // The redirect is followed and its answer is returned, so the missing header below is not due
    // to a request that was not made.
    EXPECT_EQ(data("vote_pages", {{"lang", "ru"}}), (json{{"moved", true}}));
    ASSERT_EQ(elsewhere.request_count(), 1u);
    EXPECT_FALSE(elsewhere.requests()[0].header("Authorization").has_value()) << "another port is another origin";

    // Failures of every kind: none of their texts and no log line holds a token.
    site.script("shop/x1/mount", json_reply(401, "{}"));
    std::vector<std::string> texts = {failure("shop_item", kItem)};
    // The base now points at a port with no listener, which adds the texts of a failed connection
    // for both a read and a purchase.
    l.app()->site_config.base = "http://127.0.0.1:1";
    texts.push_back(failure("shop_item", kItem));
    texts.push_back(failure("buy_item", {{"lang", "ru"}, {"server", "x1"}, {"item", 1}, {"character", 1}}));
    const std::string logs = log_text();
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(idp.issued_secrets().empty());
    for (const auto& secret : idp.issued_secrets()) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << "log holds " << secret;
        for (const auto& t : texts) EXPECT_EQ(t.find(secret), std::string::npos) << t;
    }
}

}  // namespace
}  // namespace orv::app::testing
