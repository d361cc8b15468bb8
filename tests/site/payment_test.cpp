// The payment window through the dispatcher of a headless launcher: its settings, the navigation and
// pop-up rules, and every way it closes.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "net/url.hpp"

namespace orv::app::testing {
namespace {

using shell::headless::Reply;

// Each test gets a freshly started launcher, so payment labels count from payment-0 again. A
// show_payment call stays unanswered while its window is open, which is why starting a call,
// waiting for its window and collecting its answer are separate helpers.
struct Payment : ::testing::Test {
    Launcher l;

    void SetUp() override {
        ASSERT_TRUE(l.start());
        // The capitals and the trailing slash are deliberate input: the tests go to site.test and
        // SITE.test, so the match has to ignore case and use the host alone.
        l.app()->site_config.base = "https://Site.Test/";
    }
    // Gives back the call's number without waiting. Waiting for the reply here would block, since
    // it comes only when the payment ends.
    std::uint64_t show(const std::string& url) { return l.h.invoke("main", "show_payment", {{"url", url}}); }
    bool opened(const std::string& label) {
        return l.h.pump_until([&] { return l.h.window(label).has_value(); });
    }
    bool gone(const std::string& label) {
        return l.h.pump_until([&] { return !l.h.window(label).has_value(); });
    }
    // A missing window yields a text no real title has, so a comparison fails readably and an
    // empty optional is never dereferenced.
    std::string title(const std::string& label) {
        auto w = l.h.window(label);
        return w ? w->config.title : "(gone)";
    }
    // Every way of closing ends in the same successful null. The ASSERT leaves only this helper,
    // so the calling test carries on after a missing reply.
    void answered_null(std::uint64_t call) {
        auto r = l.h.wait_reply(call);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->ok) << r->value.dump();
        EXPECT_EQ(r->value, json(nullptr));
    }
};

TEST_F(Payment, OpensAnOutsidePageAndKeepsItOnSecureAddresses) {
    auto refused = l.call("show_payment", {{"url", "http://pay.example/checkout"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, json("небезопасный адрес (требуется HTTPS): http://pay.example/checkout"));
    EXPECT_FALSE(l.h.window("payment-0").has_value());

    auto call = show("https://Pay.Example/checkout?order=1");
    ASSERT_TRUE(opened("payment-0")) << "a refused address uses up no number";
    auto w = *l.h.window("payment-0");
    // The address is kept as it was given, capitals included, while the title shows the host in
    // lower case.
    EXPECT_EQ(w.config.url, "https://Pay.Example/checkout?order=1");
    EXPECT_EQ(w.config.title, "pay.example · Orvellin");
    EXPECT_EQ(w.config.width, 1000);
    EXPECT_EQ(w.config.height, 720);
    EXPECT_EQ(w.config.min_width, 420);
    EXPECT_EQ(w.config.min_height, 560);
    EXPECT_EQ(w.config.parent, "main");
    // Its page is an outside page: it can call nothing.
    auto from_page = l.h.wait_reply(l.h.invoke("payment-0", "close_payment"));
    ASSERT_TRUE(from_page.has_value());
    EXPECT_FALSE(from_page->ok);

    // Allowed: https anywhere but the site (sub-domains and look-alikes included), and about: pages.
    for (const char* to : {"https://bank.example/3ds", "https://pay.site.test/step", "https://site.test.evil.example/"}) {
        EXPECT_TRUE(l.h.navigate("payment-0", to)) << to;
        // Every allowed step must retitle the window. The last one leaves site.test.evil.example,
        // which the about:blank check below relies on.
        EXPECT_EQ(title("payment-0"), net::Url::parse(to)->host() + " · Orvellin") << to;
    }
    EXPECT_TRUE(l.h.navigate("payment-0", "about:blank"));
    EXPECT_EQ(title("payment-0"), "site.test.evil.example · Orvellin") << "a page without a host keeps the title";

    // Forbidden: cancelled, the page stays where it was.
    for (const char* to : {"http://bank.example/", "http://pay.site.test/", "data:text/html,<p>x", "javascript:alert(1)",
                           "blob:https://bank.example/1", "file:///etc/passwd", "app://localhost/index.html"}) {
        EXPECT_FALSE(l.h.navigate("payment-0", to)) << to;
        EXPECT_EQ(l.h.window("payment-0")->url, "about:blank") << to;
    }

    // Pop-ups: https elsewhere opens; towards the site or anything forbidden nothing opens, and the
    // payment goes on.
    EXPECT_TRUE(l.h.request_new_window("payment-0", "https://bank.example/popup"));
    for (const char* to : {"https://site.test/return", "http://bank.example/", "data:text/html,x"})
        EXPECT_FALSE(l.h.request_new_window("payment-0", to)) << to;
    // Lets any queued close or reply take effect first. Without it the next two checks could pass
    // merely because nothing had been processed yet.
    l.h.pump();
    EXPECT_TRUE(l.h.window("payment-0").has_value());
    EXPECT_FALSE(l.h.reply(call).has_value());

    // The site's own host, whatever the scheme or path, ends the payment.
    EXPECT_FALSE(l.h.navigate("payment-0", "http://SITE.test/payment/done"));
    // The navigation is cancelled and the window closes instead. A plain http address ends the
    // payment here, where on other hosts it is only refused, so the host decides before the scheme
    // does.
    EXPECT_TRUE(gone("payment-0"));
    answered_null(call);
    EXPECT_TRUE(l.h.window("main").has_value());
}

TEST_F(Payment, EachCallReplacesTheOpenWindowAndTheSiteClosesThemAll) {
    auto first = show("https://pay.example/1");
    ASSERT_TRUE(opened("payment-0"));
    auto second = show("https://pay.example/2");
    ASSERT_TRUE(opened("payment-1"));
    // Opening the second window ends the first payment, whose call gets its null, while the second
    // call must stay pending.
    answered_null(first);
    EXPECT_FALSE(l.h.window("payment-0").has_value());
    EXPECT_FALSE(l.h.reply(second).has_value());

    EXPECT_FALSE(l.h.navigate("payment-1", "https://site.test/account/balance?x=1"));
    EXPECT_TRUE(gone("payment-1"));
    answered_null(second);

    auto third = show("https://pay.example/3");
    ASSERT_TRUE(opened("payment-2"));
    // Port 444 is not the site's port, yet the payment ends: only the host is compared.
    EXPECT_FALSE(l.h.navigate("payment-2", "https://site.test:444/"));
    EXPECT_TRUE(gone("payment-2"));
    answered_null(third);
    EXPECT_TRUE(l.h.window("main").has_value());
}

TEST_F(Payment, CloseButtonAndClosePayment) {
    // Nothing open: null, and `main` stays.
    EXPECT_EQ(l.ok_value("close_payment"), json(nullptr));
    EXPECT_TRUE(l.h.window("main").has_value());

    auto first = show("https://pay.example/1");
    ASSERT_TRUE(opened("payment-0"));
    l.h.request_close("payment-0");  // the player's close button
    answered_null(first);

    auto second = show("https://pay.example/2");
    ASSERT_TRUE(opened("payment-1"));
    // Two answers are due: close_payment gets its own null, and the pending show_payment gets one
    // as well.
    EXPECT_EQ(l.ok_value("close_payment"), json(nullptr));
    answered_null(second);
    // Checked without a further wait: by the time the payment call is answered, its window must
    // already be gone.
    EXPECT_FALSE(l.h.window("payment-1").has_value());
    EXPECT_TRUE(l.h.window("main").has_value());
}

}  // namespace
}  // namespace orv::app::testing
