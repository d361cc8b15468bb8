// The pieces of the signed site requests that need no peer: languages, status texts, the action and
// filter readers and the requests they become.
#include <gtest/gtest.h>

#include <limits>

#include "site/actions.hpp"
#include "site/site.hpp"

namespace orv::site {
namespace {

using ojson = nlohmann::ordered_json;

TEST(SiteText, LanguageCodes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "ru"},     {"ru", "ru"},    {"ru-RU", "ru"}, {"ru_RU", "ru"}, {"fr-FR", "fr"}, {"fr_CA", "fr"},
        {"-x", "ru"},   {"_x", "ru"},    {"RU", "en"},    {"Fr", "en"},    {"es-ES", "en"}, {"pt-BR", "en"},
        {"en-US", "en"}, {"rus", "en"},  {"ru RU", "en"},
    };
    for (const auto& [given, want] : cases) EXPECT_EQ(site_language(given), want) << "«" << given << "»";
}

TEST(SiteText, RetryAfter) {
    const std::string later = "слишком много запросов, попробуйте чуть позже";
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"30", "слишком много запросов, подождите 30 с"},
        {"+30", "слишком много запросов, подождите 30 с"},
        {"1", "слишком много запросов, подождите 1 с"},
        {"90", "слишком много запросов, подождите 90 с"},
        {"91", "слишком много запросов, подождите 2 мин"},
        {"120", "слишком много запросов, подождите 2 мин"},
        {"121", "слишком много запросов, подождите 3 мин"},
        {"18446744073709551615", "слишком много запросов, подождите 307445734561825861 мин"},
        {"0", later},  {"+0", later}, {" 30", later}, {"30 ", later}, {"-5", later}, {"30s", later},
        {"++30", later}, {"+", later}, {"", later}, {"Wed, 21 Oct 2015 07:28:00 GMT", later},
        {"18446744073709551616", later}, {std::nullopt, later},
    };
    for (const auto& [given, want] : cases) EXPECT_EQ(too_many_requests_text(given), want) << given.value_or("(none)");
}

TEST(SiteText, RefusalsAndExchangeFailures) {
    const std::vector<std::tuple<long, std::string, std::string>> cases = {
        {500, R"({"message":"склад закрыт"})", "склад закрыт"},
        {500, R"({"message":""})", ""},
        {500, R"({"message":42})", "сайт ответил 500 Internal Server Error"},
        {500, R"({"error":"x"})", "сайт ответил 500 Internal Server Error"},
        {500, R"(["message"])", "сайт ответил 500 Internal Server Error"},
        {500, "<html>oops</html>", "сайт ответил 500 Internal Server Error"},
        {404, "", "сайт ответил 404 Not Found"},
        {599, "", "сайт ответил 599 <unknown status code>"},
    };
    for (const auto& [status, body, want] : cases) EXPECT_EQ(refusal_text(status, body), want) << status << " " << body;

    const std::string uncertain = "сайт не ответил, но покупка могла пройти. Проверьте баланс, прежде чем повторять";
    Error timeout = Error::http("error sending request (POST x)", {"Timeout was reached"}, true);
    Error refused = Error::http("error sending request (POST x)", {"Couldn't connect to server"}, false, true);
    Error built = Error::http("error building request (POST x)", {"invalid header"});
    built.get<Error::Http>()->building = true;
    EXPECT_EQ(site_error_text(true, timeout), uncertain);
    EXPECT_EQ(site_error_text(false, timeout), "сетевая ошибка: error sending request (POST x): Timeout was reached");
    EXPECT_EQ(site_error_text(true, refused), error_text(refused));
    EXPECT_EQ(site_error_text(true, built), error_text(built));
}

TEST(SiteText, ReplyShapeAndDefaultLimits) {
    EXPECT_EQ(site_reply(std::nullopt).dump(), R"({"state":"signed_out"})");
    EXPECT_EQ(site_reply(ojson::parse(R"({"z":1,"a":[2]})")).dump(), R"({"state":"ok","data":{"z":1,"a":[2]}})");
    SiteTuning t;
    EXPECT_EQ(t.request_limit, std::chrono::seconds(15));
    EXPECT_EQ(t.purchase_limit, std::chrono::seconds(45));
    EXPECT_EQ(SiteConfig{}.base, default_site_base());
    EXPECT_EQ(default_site_base().rfind("https://", 0), 0u);
}

TEST(SiteActions, QueryFromObjectOrArray) {
    struct Case {
        std::string text;
        std::optional<Query> want;  // none: refused
    };
    auto q = [](std::string c, std::string s, std::string so, bool d, bool a, std::uint32_t p) {
        return Query{std::move(c), std::move(s), std::move(so), d, a, p};
    };
    const std::vector<Case> cases = {
        {"{}", q("", "", "", false, false, 0)},
        {"[]", q("", "", "", false, false, 0)},
        {R"({"category":"a b","page":3,"other":[1,{}]})", q("a b", "", "", false, false, 3)},
        {R"(["c","s","new",true,true,4294967295])", q("c", "s", "new", true, true, 4294967295u)},
        {R"(["c","s"])", q("c", "s", "", false, false, 0)},
        {R"(["c","s","new",true,true,1,"x"])", std::nullopt},
        {R"({"page":-1})", std::nullopt},
        {R"({"page":2.5})", std::nullopt},
        {R"({"page":4294967296})", std::nullopt},
        {R"({"search":null})", std::nullopt},
        {R"([null])", std::nullopt},
        {R"({"discounted":1})", std::nullopt},
        {R"({"page":1,"page":2})", std::nullopt},
        {R"("x")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = read_query(c.text);
        ASSERT_EQ(got.ok(), c.want.has_value()) << c.text;
        if (!got.ok()) continue;
        EXPECT_EQ(got->category, c.want->category) << c.text;
        EXPECT_EQ(got->search, c.want->search) << c.text;
        EXPECT_EQ(got->sort, c.want->sort) << c.text;
        EXPECT_EQ(got->discounted, c.want->discounted) << c.text;
        EXPECT_EQ(got->affordable, c.want->affordable) << c.text;
        EXPECT_EQ(got->page, c.want->page) << c.text;
    }
}

std::string describe(const SiteRequest& rq) {
    std::string s = rq.method + " " ;
    for (const auto& seg : rq.segments) s += "/" + seg;
    std::string q;
    for (const auto& [k, v] : rq.query) q += (q.empty() ? "?" : "&") + k + "=" + v;
    s += q;
    if (rq.body) s += " " + rq.body->dump();
    if (rq.purchase) s += " purchase";
    return s;
}

TEST(SiteActions, FriendsActionsBecomeTheirRequests) {
    const std::optional<std::string> running = "duskfall";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"do":"sync","state":"online"})", R"(PUT /friends/presence?lang=fr {"game":"duskfall","state":"online"})"},
        {R"({"do":"sync","state":"Offline"})", R"(PUT /friends/presence?lang=fr {"game":"duskfall","state":"Offline"})"},
        {R"({"do":"sync","state":"offline"})", R"(PUT /friends/presence?lang=fr {"game":null,"state":"offline"})"},
        {R"({"do":"chooseTag","name":" Имя с пробелом "})", R"(PUT /friends/orvtag?lang=fr {"name":" Имя с пробелом "})"},
        {R"({"do":"add","orvtag":"Name#1234"})", R"(POST /friends?lang=fr {"orvtag":"Name#1234"})"},
        {R"({"do":"accept","id":0})", "POST /friends/0/accept?lang=fr"},
        {R"({"do":"accept","id":18446744073709551615})", "POST /friends/18446744073709551615/accept?lang=fr"},
        {R"({"do":"remove","id":7,"name":"ignored"})", "DELETE /friends/7?lang=fr"},
        {R"({"do":"block","id":7})", "POST /friends/7/block?lang=fr"},
        {R"({"do":"unblock","id":7})", "DELETE /friends/7/block?lang=fr"},
    };
    for (const auto& [text, want] : cases) {
        auto a = read_friends_action(text);
        ASSERT_TRUE(a.ok()) << text << ": " << error_text(a.error());
        EXPECT_EQ(describe(friends_request("fr-FR", *a, running)), want) << text;
    }
    auto idle = read_friends_action(R"({"do":"sync","state":"online"})");
    EXPECT_EQ(describe(friends_request("ru", *idle, std::nullopt)),
              R"(PUT /friends/presence?lang=ru {"game":null,"state":"online"})");

    for (std::string bad : {R"({"state":"online"})", R"({"do":"choosetag","name":"x"})", R"({"do":"sync"})",
                            R"({"do":"accept","id":-1})", R"({"do":"accept","id":1.5})", R"({"do":"accept","id":"12"})",
                            R"({"do":"accept","id":18446744073709551616})", R"({"do":"sync","state":null})",
                            R"({"do":"accept","id":1,"id":2})", R"({"do":"add","do":"add","orvtag":"x"})",
                            R"({"do":5})", R"([])"})
        EXPECT_FALSE(read_friends_action(bad).ok()) << bad;
}

TEST(SiteActions, MessagesActionsBecomeTheirRequests) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"do":"unread","id":"anything"})", "GET /messages/unread?lang=ru"},
        {R"({"do":"read","id":7})", "GET /messages/7?lang=ru"},
        {R"({"do":"read","id":7,"after":0})", "GET /messages/7?lang=ru&after=0"},
        {R"({"do":"read","id":7,"after":null})", "GET /messages/7?lang=ru"},
        {R"({"do":"read","id":7,"before":20,"after":10})", "GET /messages/7?lang=ru&after=10&before=20"},
        {R"({"do":"send","id":7,"body":" привет ","key":"k-1"})", R"(POST /messages/7?lang=ru {"body":" привет ","key":"k-1"})"},
        {R"({"do":"report","id":7,"reason":"spam","body":"x"})", R"(POST /messages/7/report?lang=ru {"reason":"spam"})"},
    };
    for (const auto& [text, want] : cases) {
        auto a = read_messages_action(text);
        ASSERT_TRUE(a.ok()) << text << ": " << error_text(a.error());
        EXPECT_EQ(describe(messages_request("", *a)), want) << text;
    }
    for (std::string bad : {R"({"do":"Unread"})", R"({"do":"read","id":-1})", R"({"do":"read","id":2.5})",
                            R"({"do":"read","id":"7"})", R"({"do":"send","id":7,"body":"x"})",
                            R"({"do":"read","id":7,"after":-1})", R"({"do":"report","id":7})",
                            R"({"do":"read","id":7,"after":1,"after":2})"})
        EXPECT_FALSE(read_messages_action(bad).ok()) << bad;
}

TEST(SiteActions, ShopRequests) {
    const std::vector<std::pair<SiteRequest, std::string>> cases = {
        {shop_catalogue_request("ru-RU", std::nullopt, Query{}), "GET /shop?lang=ru&page=1"},
        {shop_catalogue_request("en", "x1", Query{"a b", "  x y ", "", true, false, 1}),
         "GET /shop/x1?lang=en&category=a b&search=x y&discounted=1&page=1"},
        {shop_catalogue_request("ru", "x1", Query{"", " \t ", "price", false, true, 3}),
         "GET /shop/x1?lang=ru&sort=price&affordable=1&page=3"},
        {purchase_request("ru", "x1", 15, 12), R"(POST /shop/x1/15/purchase?lang=ru {"character_id":12} purchase)"},
        {gift_request("ru", "x1", 4294967295u, 18446744073709551615u, "  С днём рождения  "),
         R"(POST /shop/x1/4294967295/gift?lang=ru {"character_id":18446744073709551615,"message":"С днём рождения"} purchase)"},
        {gift_request("ru", "x1", 1, 2, "   "), R"(POST /shop/x1/1/gift?lang=ru {"character_id":2,"message":""} purchase)"},
    };
    for (const auto& [rq, want] : cases) EXPECT_EQ(describe(rq), want);
}

TEST(SiteActions, PaymentPage) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"redirect_url":"https://pay.example/c/1?x=2","other":1})", "https://pay.example/c/1?x=2"},
        {R"({"redirect_url":"HTTPS://Pay.Example/c"})", "HTTPS://Pay.Example/c"},
        {R"({"redirect_url":"http://pay.example/c"})", std::nullopt},
        {R"({"redirect_url":"/c/1"})", std::nullopt},
        {R"j({"redirect_url":"javascript:alert(1)"})j", std::nullopt},
        {R"({"redirect_url":42})", std::nullopt},
        {R"({"url":"https://pay.example/"})", std::nullopt},
        {R"("https://pay.example/")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& [data, want] : cases) {
        auto got = payment_page(ojson::parse(data));
        if (want) {
            ASSERT_TRUE(got.ok()) << data;
            EXPECT_EQ(*got, *want);
        } else {
            ASSERT_FALSE(got.ok()) << data;
            EXPECT_EQ(error_text(got.error()), "платёжная система не дала страницу оплаты");
        }
    }
}

}  // namespace
}  // namespace orv::site
