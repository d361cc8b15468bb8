// The readers of the site's public replies and the HTML excerpt, on bodies as the site sends them.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "site/news.hpp"
#include "site/payment.hpp"
#include "site/public.hpp"

namespace orv::site {
namespace {

using json = nlohmann::ordered_json;

// Puts the separator between words and not at the ends: three "a" give "a a a". For n of zero or
// less the result is empty.
std::string repeat(const std::string& word, int n, const std::string& sep = " ") {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? sep : "") + word;
    return out;
}

TEST(HtmlToText, StripsDecodesAndShortens) {
    // Each of these letters takes two bytes in UTF-8, so the text is 320 bytes long yet still fits
    // a limit of 160 characters.
    const std::string cyr160 = repeat("я", 160, "");
    // Single letters joined by spaces always have an odd length, so the two-letter word at the
    // start is what brings the text to exactly 160.
    const std::string exact160 = "bb " + repeat("a", 79);  // 2 + 79 * 2 characters
    // Tags turn into blanks first and entities are decoded once afterwards, so "&lt;b&gt;"
    // survives as "<b>" and "&amp;lt;" stops at "&lt;". An unclosed "<" swallows the rest. Longer
    // text is cut after the last word that ends within 160 characters: 200 letters "a" keep 80 of
    // them, 159 characters, and then the ellipsis. A single word of 161 characters leaves the
    // ellipsis alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<p>Hello</p><br>World", "Hello World"},
        {"a<br>b", "a b"},
        {"a<b c and more", "a"},
        {"one > two", "one two"},
        {"&lt;b&gt;", "<b>"},
        {"&amp;lt;b&amp;gt;", "&lt;b&gt;"},
        {"&hellip; &laquo;x&raquo; &mdash; &quot;q&quot; &#39;s&#39;", "&hellip; «x» — \"q\" 's'"},
        {"a&nbsp;b\xC2\xA0" "c\n\t d", "a b c d"},
        {"", ""},
        {repeat("a", 200), repeat("a", 80) + "…"},
        {std::string(161, 'x'), "…"},
        {exact160, exact160},
        {exact160 + " z", exact160 + "…"},
        {cyr160, cyr160},  // characters, not bytes
        {cyr160 + "я", "…"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(html_to_text(in), want) << in;
}

TEST(LaunchAt, TextKeptBlankNullOrAbsentNone) {
    // The text is kept with its outer spaces, while blank, null and absent values all become JSON
    // null. Unknown fields are ignored.
    const std::vector<std::pair<std::string, json>> good = {
        {R"({"launch_at":"  2027-03-01T18:00:00Z "})", "  2027-03-01T18:00:00Z "},
        {R"({"launch_at":"   "})", nullptr},
        {R"({"launch_at":""})", nullptr},
        {R"({"launch_at":null})", nullptr},
        {R"({})", nullptr},
        {R"({"other":1,"more":[true]})", nullptr},
    };
    for (const auto& [body, want] : good) {
        auto r = launch_at_reply(body);
        ASSERT_TRUE(r.ok()) << body << ": " << error_text(r.error());
        EXPECT_EQ(*r, want) << body;
    }
    // These are errors, not "no date": a number, a root that is not an object, an empty body, text
    // after the object and a repeated key.
    for (const char* bad : {R"({"launch_at":5})", R"("2027")", "", "{} x", R"({"launch_at":"a","launch_at":"b"})"}) {
        auto r = launch_at_reply(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_TRUE(r.error().is<Error::Json>()) << bad;
    }
}

TEST(RealmStatus, KeepsNamedRealmsWithAState) {
    // Alpha and Delta survive. A blank or missing name, or a missing or null state, drops that one
    // realm and leaves the others in place.
    auto r = realm_status_reply(R"({"data":[
        {"name":" Alpha ","is_online":true},
        {"name":"  ","is_online":true},
        {"name":"Beta"},
        {"is_online":false},
        {"name":"Gamma","is_online":null},
        {"name":"Delta","is_online":false,"players":12}
    ],"updated":"now"})");
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    // Comparing the dumps also fixes the order of the keys and shows that "players" and "updated"
    // do not pass through.
    EXPECT_EQ(r->dump(), R"([{"name":" Alpha ","online":true},{"name":"Delta","online":false}])");

    auto empty = realm_status_reply(R"({"data":[]})");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, json::array());

    // A field of the wrong type refuses the whole reply, where a missing or null one drops just
    // its realm. A reply with no "data" is refused as well, though articles_reply takes that as an
    // empty feed.
    for (const char* bad : {R"({})", R"({"data":null})", R"({"data":{}})", R"({"data":[{"name":"A","is_online":1}]})",
                            R"({"data":[{"name":{},"is_online":true}]})", R"({"data":[],"data":[]})", ""}) {
        auto f = realm_status_reply(bad);
        ASSERT_FALSE(f.ok()) << bad;
        EXPECT_TRUE(f.error().is<Error::Json>()) << bad;
    }
}

// Starts from the smallest usable article and lets extra override or add fields. It cannot take a
// field away, so tests that need one missing erase it afterwards.
json article(json extra) {
    json a = {{"id", 1}, {"title", "T"}, {"slug", "s"}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
}

// Passes the site base with a trailing slash, while the links expected below have a single slash
// after the host. A refused feed is recorded as a failure and comes back as a null value, which
// titles turns into an empty list.
json reply(const json& data, ArticleKind kind = ArticleKind::News, std::string_view lang = "ru") {
    auto r = articles_reply(json{{"data", data}}.dump(), kind, "https://site.test/", lang);
    EXPECT_TRUE(r.ok()) << error_text(r.error());
    return r.ok() ? *r : json();
}

// Each item needs a text title, because the conversion to std::string throws on any other type.
std::vector<std::string> titles(const json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["title"]);
    return out;
}

TEST(Articles, SlugSortsNewsFromChangelog) {
    // The prefix "changelog-" decides, with case and hyphen: "changelog" and "Changelog-3" are
    // news, while a bare "changelog-" is a changelog entry. The two calls below split the same
    // five articles into three and two.
    json feed = json::array({article({{"title", "a"}, {"slug", "changelog-1-2"}}), article({{"title", "b"}, {"slug", "changelog"}}),
                             article({{"title", "c"}, {"slug", "Changelog-3"}}), article({{"title", "d"}, {"slug", "changelog-"}}),
                             article({{"title", "e"}, {"slug", "launch"}})});
    EXPECT_EQ(titles(reply(feed, ArticleKind::News)), (std::vector<std::string>{"b", "c", "e"}));
    EXPECT_EQ(titles(reply(feed, ArticleKind::Changelog)), (std::vector<std::string>{"a", "d"}));
}

TEST(Articles, UnusableArticlesAreDroppedInOrder) {
    // article always supplies a slug, so this one has to be erased by hand.
    json no_slug = article({{"title", "no slug"}});
    no_slug.erase("slug");
    // Only the first and the ninth article remain. Titles that are blank or null go, and so do
    // slugs that are missing, empty or contain "/", "?" or "#", which would change the meaning of
    // the link built from them.
    json feed = json::array({article({{"title", " first "}}), article({{"title", "  "}}), article({{"title", nullptr}}),
                             no_slug, article({{"slug", ""}}), article({{"slug", "a/b"}}), article({{"slug", "a?b"}}),
                             article({{"slug", "a#b"}}), article({{"title", "last"}, {"slug", "ok-2"}})});
    auto items = reply(feed);
    EXPECT_EQ(titles(items), (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(items[1]["url"], "https://site.test/news/ok-2");
}

TEST(Articles, MapsEachField) {
    json feed = json::array({
        article({{"id", 42}, {"image_url", "https://img.test/a.png"}, {"category", {{"name", "Патч"}}},
                 {"published_at", "2026-12-01"}, {"content", "<p>Body &amp; more</p>"}}),
        article({{"id", "abc"}, {"image_url", "http://img.test/a.png"}, {"category", json::object()}}),
        article({{"id", nullptr}, {"image_url", "HTTPS://img.test/a.png"}, {"category", nullptr}}),
        article({{"id", json{{"n", 1.5}}}}),
    });
    auto items = reply(feed, ArticleKind::News, "fr");
    ASSERT_EQ(items.size(), 4u);
    // The dumps are compared so that an extra field or a changed key order fails too.
    EXPECT_EQ(items[0].dump(), json({{"id", "42"}, {"title", "T"}, {"category", "Патч"}, {"image", "https://img.test/a.png"},
                                     {"url", "https://site.test/fr/news/s"}, {"excerpt", "Body & more"},
                                     {"published_at", "2026-12-01"}})
                                   .dump());
    // From here on, absent optional fields are expected as empty strings, not as null or missing
    // keys.
    EXPECT_EQ(items[1]["id"], "abc");
    EXPECT_EQ(items[1]["image"], "");
    EXPECT_EQ(items[1]["category"], "");
    EXPECT_EQ(items[1]["published_at"], "");
    EXPECT_EQ(items[1]["excerpt"], "");
    EXPECT_EQ(items[2]["id"], "null");
    EXPECT_EQ(items[2]["image"], "");
    EXPECT_EQ(items[3]["id"], R"({"n":1.5})");
}

TEST(Articles, ChangelogHeadingBecomesTheTitle) {
    // The article's own title is "Own", so each check below can tell whether the heading replaced
    // it.
    auto entry = [](std::string content) {
        return article({{"title", "Own"}, {"slug", "changelog-7"}, {"content", std::move(content)}});
    };
    // The first entry has a full heading: its inner tags are removed and the excerpt starts after
    // "</h2>", which drops "Intro". With no closing tag there is no heading, and the whole content
    // feeds the excerpt. A heading of blanks alone also leaves the article's own title.
    json feed = json::array({
        entry(R"(<p>Intro</p><h2 class="v" id="x">Patch <b>1.2</b></h2><p>Fixed  bugs.</p>)"),
        entry("<p>Intro</p><h2>Patch 1.2<p>no close"),
        entry("<h2><b> </b></h2><p>Body</p>"),
        entry("<h2 never closed"),
    });
    auto items = reply(feed, ArticleKind::Changelog);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["title"], "Patch 1.2");
    EXPECT_EQ(items[0]["excerpt"], "Fixed bugs.");
    EXPECT_EQ(items[1]["title"], "Own");
    EXPECT_EQ(items[1]["excerpt"], "Intro Patch 1.2 no close");
    EXPECT_EQ(items[2]["title"], "Own");
    EXPECT_EQ(items[2]["excerpt"], "Body");
    EXPECT_EQ(items[3]["title"], "Own");
    // News keep their own title whatever the content holds.
    json news = json::array({article({{"content", "<h2>Heading</h2>x"}})});
    EXPECT_EQ(reply(news)[0]["title"], "T");
}

TEST(Articles, FeedShapes) {
    for (auto kind : {ArticleKind::News, ArticleKind::Changelog}) {
        // A feed without "data" is an empty list for both kinds, but "data" set to null is refused
        // further down.
        auto none = articles_reply(R"({"meta":{}})", kind, "https://site.test", "ru");
        ASSERT_TRUE(none.ok());
        EXPECT_EQ(*none, json::array());
    }
    json no_id = article({});
    no_id.erase("id");
    // One article of the wrong shape spoils the whole feed, even after a good one, as the first
    // body shows. The rest cover a numeric title, a category that is not an object, a numeric
    // category name, null data and a root that is an array.
    for (const std::string& bad : {json{{"data", json::array({article({}), no_id})}}.dump(),
                                  json{{"data", json::array({article({{"title", 5}})})}}.dump(),
                                  json{{"data", json::array({article({{"category", "news"}})})}}.dump(),
                                  json{{"data", json::array({article({{"category", {{"name", 1}}}})})}}.dump(),
                                  std::string(R"({"data":null})"), std::string(R"([])")}) {
        auto r = articles_reply(bad, ArticleKind::News, "https://site.test", "ru");
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_TRUE(r.error().is<Error::Json>()) << bad;
    }
}

TEST(PaymentUrl, ClassifiedBySiteHostThenScheme) {
    // The mixed case is deliberate: the rows below use lowercase and uppercase forms of the host,
    // and they must still match.
    const std::string site = "https://Site.Test";
    // The host is compared first, and for the site's own host neither http nor another port
    // matters. A subdomain or a longer host that merely starts with the site's name is a different
    // host. For those, https and about:blank are allowed and other schemes are forbidden. Port
    // 99999 is above 65535, so that address does not parse.
    const std::vector<std::pair<std::string, PaymentClass>> cases = {
        {"https://site.test/return?ok=1", PaymentClass::Site},
        {"http://site.test/", PaymentClass::Site},
        {"https://SITE.test:8443/other", PaymentClass::Site},
        {"https://pay.site.test/", PaymentClass::Allowed},
        {"https://site.test.evil.example/", PaymentClass::Allowed},
        {"http://pay.site.test/", PaymentClass::Forbidden},
        {"http://site.test.evil.example/", PaymentClass::Forbidden},
        {"https://bank.example/3ds", PaymentClass::Allowed},
        {"about:blank", PaymentClass::Allowed},
        {"http://bank.example/", PaymentClass::Forbidden},
        {"data:text/html,hi", PaymentClass::Forbidden},
        {"javascript:alert(1)", PaymentClass::Forbidden},
        {"blob:https://bank.example/1", PaymentClass::Forbidden},
        {"file:///etc/passwd", PaymentClass::Forbidden},
        {"app://localhost/index.html", PaymentClass::Forbidden},
        {"not an address", PaymentClass::Forbidden},
        {"https://site.test:99999/", PaymentClass::Forbidden},  // no host the parser could compare
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(classify_payment_url(url, site), want) << url;
}

}  // namespace
}  // namespace orv::site
