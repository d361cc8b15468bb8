// The public site commands through the dispatcher of a headless launcher, against the loopback site API:
// the site base from the catalog, the address rules, what goes over the wire and each failure's text.
#include <gtest/gtest.h>

#include <tuple>

#include "app/app_fixture.hpp"
#include "support/http_server.hpp"
#include "support/oidc_provider.hpp"
#include "support/site_api.hpp"

namespace orv::app::testing {
namespace {

using test::Reply;

// Expected both when no catalog has been put in place and when the catalog's website is empty.
const std::string kNoSite = "у каталога нет адреса сайта";

Reply json_reply(int status, std::string body) {
    return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

// Each test puts a site base into the catalog, scripts replies on the loopback site, invokes a
// command and compares both the answer and the requests the site logged. The member order matters:
// site is built from idp, so idp comes first, and the launcher comes last so that it is destroyed
// before the servers it talks to.
struct PublicSite : ::testing::Test {
    test::OidcProvider idp;
    test::SiteApi site{idp};
    Launcher l;

    void SetUp() override {
        ASSERT_TRUE(l.start());
        // Both limits stay far below the 20 seconds that call waits, so a stuck request ends as
        // the command's own failure and not as a missing reply.
        l.app()->public_tuning.json_limit = std::chrono::milliseconds(1500);
        l.app()->public_tuning.articles_limit = std::chrono::milliseconds(1500);
    }
    // Swaps in a whole new catalog that holds just the site address. The catalog is shared as a
    // pointer to const, so a change of address means another replace, not an edit in place.
    void website(const std::string& base) {
        catalog::Catalog c;
        c.links.website = base;
        l.app()->catalog.replace(std::make_shared<const catalog::Catalog>(std::move(c)));
    }
    // A missing reply is recorded as a failure and turned into a failed Reply, so the helpers
    // built on this one can go on without checking an optional.
    shell::headless::Reply call(const std::string& cmd, json args = json::object()) {
        auto r = l.h.wait_reply(l.h.invoke("main", cmd, std::move(args)), std::chrono::seconds(20));
        EXPECT_TRUE(r.has_value()) << cmd << " got no reply";
        return r.value_or(shell::headless::Reply{false, "no reply"});
    }
    // Returns the bare text of a string value and the JSON dump of anything else, so an answer of
    // the wrong shape shows up in the comparison instead of throwing.
    std::string failure(const std::string& cmd, json args = json::object()) {
        auto r = call(cmd, std::move(args));
        EXPECT_FALSE(r.ok) << cmd << ": " << r.value.dump();
        return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
    }
    json value(const std::string& cmd, json args = json::object()) {
        auto r = call(cmd, std::move(args));
        EXPECT_TRUE(r.ok) << cmd << ": " << r.value.dump();
        return r.value;
    }
};

const json kNews = {{"lang", "ru"}, {"game", "duskfall"}};

// NoSiteBaseNoRequest covers just the commands listed here, so a new public command has to be
// added to this list to be checked without a site base.
std::vector<std::pair<std::string, json>> every_public_command() {
    return {{"realm_status", json::object()}, {"launch_at", json::object()}, {"site_news", kNews}, {"site_changelog", kNews}};
}

TEST_F(PublicSite, NoSiteBaseNoRequest) {
    // The first round runs with no catalog set by the test, the second with an empty address. The
    // single count at the end covers both rounds.
    for (const auto& [cmd, args] : every_public_command()) EXPECT_EQ(failure(cmd, args), kNoSite) << cmd;
    website("");
    for (const auto& [cmd, args] : every_public_command()) EXPECT_EQ(failure(cmd, args), kNoSite) << cmd;
    EXPECT_EQ(site.request_count(), 0u);
}

TEST_F(PublicSite, AddressRules) {
    // Only slashes go from the end; a base of only a slash is refused by the HTTPS rule, not as empty.
    website("/");
    // The base "/" loses its slash and becomes empty, so the message shows the path alone: "" +
    // "/api/v1/server-status".
    EXPECT_EQ(failure("realm_status"), "небезопасный адрес (требуется HTTPS): /api/v1/server-status");
    // The refused address is quoted without its query, so lang and game do not appear in the text.
    EXPECT_EQ(failure("site_news", kNews), "небезопасный адрес (требуется HTTPS): /api/v1/articles");
    // Plain http to a public host is refused before anything connects.
    website("http://site.example");
    EXPECT_EQ(failure("launch_at"), "небезопасный адрес (требуется HTTPS): http://site.example/api/v1/site-settings");
    EXPECT_EQ(failure("site_changelog", kNews), "небезопасный адрес (требуется HTTPS): http://site.example/api/v1/articles");
    EXPECT_EQ(site.request_count(), 0u);

    site.script_public("server-status", json_reply(200, R"({"data":[]})"));
    site.script_public("articles", json_reply(200, R"({"data":[]})"));
    // Two extra slashes must both go. If one stayed, the first target below would read
    // "//api/v1/server-status".
    website(site.base() + "//");
    EXPECT_EQ(value("realm_status"), json::array());
    EXPECT_EQ(value("site_news", kNews), json::array());
    auto seen = site.requests();
    // The count is asserted first because the next lines index into the log.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/api/v1/server-status");
    EXPECT_EQ(seen[1].target, "/api/v1/articles?lang=ru&game=duskfall&kind=news&per_page=5");
}

TEST_F(PublicSite, RepliesAndWhatTheyCarry) {
    // The spaces around the date have to come back unchanged, and the unknown "theme" field is
    // ignored.
    site.script_public("site-settings", json_reply(200, R"({"launch_at":" 2027-03-01T18:00:00Z ","theme":"dark"})"));
    // Realm "B" has no is_online, so it is left out of the answer while " Alpha " stays.
    site.script_public("server-status", json_reply(200, R"({"data":[{"name":" Alpha ","is_online":true},{"name":"B"}]})"));
    // One handler serves both article commands. It puts the received query into the first title,
    // so the news answer itself shows what was asked, and it returns one article of each sort so
    // that the client has to choose by slug.
    site.script_public("articles", [](const test::ServerRequest& rq) {
        return json_reply(200, json{{"data", {{{"id", 7}, {"title", "News " + rq.query}, {"slug", "n-1"}},
                                              {{"id", 8}, {"title", "Old"}, {"slug", "changelog-1"},
                                               {"content", "<h2>Patch 2</h2><p>Notes</p>"}}}}}
                                   .dump());
    });
    website(site.base());

    EXPECT_EQ(value("launch_at"), json(" 2027-03-01T18:00:00Z "));
    EXPECT_EQ(value("realm_status").dump(), R"([{"name":" Alpha ","online":true}])");
    // The region is cut from "en-GB", and the space in the game name travels as "+".
    auto news = value("site_news", {{"lang", "en-GB"}, {"game", "dusk fall"}});
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0]["title"], "News lang=en&game=dusk+fall&kind=news&per_page=5");
    EXPECT_EQ(news[0]["url"], site.base() + "/en/news/n-1");
    auto changelog = value("site_changelog", {{"lang", "fr_FR"}, {"game", "duskfall"}});
    ASSERT_EQ(changelog.size(), 1u);
    // The title comes from the h2 heading inside the content and replaces the article's own "Old".
    EXPECT_EQ(changelog[0]["title"], "Patch 2");
    EXPECT_EQ(changelog[0]["url"], site.base() + "/fr/news/changelog-1");

    auto seen = site.requests();
    ASSERT_EQ(seen.size(), 4u);
    // Requests are logged in call order, so index 3 is the changelog. It asks for 10 articles a
    // page where news asks for 5.
    EXPECT_EQ(seen[3].query, "lang=fr&game=duskfall&kind=changelog&per_page=10");
    for (const auto& rq : seen) {
        EXPECT_EQ(rq.method, "GET");
        EXPECT_EQ(rq.header("Accept"), "application/json") << rq.target;
        // Public commands must carry no sign of who is asking: neither a token nor a cookie.
        EXPECT_FALSE(rq.header("Authorization").has_value()) << rq.target;
        EXPECT_FALSE(rq.header("Cookie").has_value()) << rq.target;
    }
}

TEST_F(PublicSite, LanguageOfTheQueryAndTheLinks) {
    site.script_public("articles", json_reply(200, R"({"data":[{"id":1,"title":"T","slug":"s"}]})"));
    website(site.base() + "/");
    // Each row holds the language given, the code sent in the query and the prefix of the link.
    // Anything after "-" or "_" is cut, an empty language counts as Russian, and Russian links
    // have no prefix. Other codes fall back to English, and so does "RU", because the match is
    // case-sensitive.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"ru", "ru", ""},   {"ru-RU", "ru", ""}, {"ru_RU", "ru", ""},   {"", "ru", ""},     {"fr", "fr", "/fr"},
        {"fr-CA", "fr", "/fr"}, {"en", "en", "/en"}, {"es", "en", "/en"}, {"pt", "en", "/en"}, {"de", "en", "/en"},
        {"RU", "en", "/en"},
    };
    for (const auto& [lang, code, prefix] : cases) {
        // Without clearing the log, the count of exactly one request below would hold for the
        // first case alone.
        site.server().clear_log();
        auto items = value("site_news", {{"lang", lang}, {"game", "g"}});
        ASSERT_EQ(items.size(), 1u) << lang;
        EXPECT_EQ(items[0]["url"], site.base() + prefix + "/news/s") << lang;
        auto seen = site.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].query, "lang=" + code + "&game=g&kind=news&per_page=5") << lang;
    }
}

TEST_F(PublicSite, FailureTexts) {
    const std::string refused = "Сервер отклонил запрос. Попробуйте позже.";
    const std::string unreadable = "Сервер прислал непонятный ответ. Попробуйте позже.";
    const std::string late = "Сервер не ответил вовремя. Проверьте интернет и попробуйте ещё раз.";
    website(site.base());
    site.script_public("server-status", json_reply(404, R"({"message":"no"})"));
    // A 204 is a success status but brings no body to parse, so it ends as an unreadable reply and
    // not as a refusal.
    site.script_public("site-settings", Reply{.status = 204});
    // An article without an id makes the whole reply unreadable; it is not skipped like one with a
    // blank title.
    site.script_public("articles", json_reply(200, R"({"data":[{"title":"no id","slug":"s"}]})"));
    EXPECT_EQ(failure("realm_status"), refused);
    EXPECT_EQ(failure("launch_at"), unreadable);
    EXPECT_EQ(failure("site_news", kNews), unreadable);
    site.script_public("site-settings", json_reply(200, R"({"launch_at":1})"));
    EXPECT_EQ(failure("launch_at"), unreadable);
    // A 503 has its own text, different from the one for the 404 above, and its body is not JSON
    // because the status decides first.
    site.script_public("server-status", json_reply(503, "down"));
    EXPECT_EQ(failure("realm_status"), "Сервер временно недоступен. Попробуйте позже.");

    // A site that takes the request and never answers: each request's own limit ends it.
    site.script_public("server-status", Reply{.never_answer = true});
    site.script_public("articles", Reply{.never_answer = true});
    // Realm status is bound by json_limit and the changelog by articles_limit, so both are lowered
    // before the calls to keep the waits short.
    l.app()->public_tuning.json_limit = std::chrono::milliseconds(200);
    l.app()->public_tuning.articles_limit = std::chrono::milliseconds(300);
    EXPECT_EQ(failure("realm_status"), late);
    EXPECT_EQ(failure("site_changelog", kNews), late);
}

}  // namespace
}  // namespace orv::app::testing
