/*
 * Checks how addresses are normalised on parsing and how a reference is resolved against the
 * document that names it. The parse cases compare the whole serialised form as well as host and
 * port, since these decide whether two addresses share an origin. The resolve cases start from a
 * base that went through Url::parse, so the expected results carry its normalised form, and
 * nullopt stands for a reference that leaves the base's scheme, host or port.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

namespace orv::net {
namespace {

TEST(Url, ParseNormalisesWhatDecidesTheOrigin) {
    struct Case {
        const char* in;
        const char* href;
        const char* host;
        std::uint32_t port;
    } cases[] = {
        {"https://CDN.Example.NET/a/B.json", "https://cdn.example.net/a/B.json", "cdn.example.net", 443},
        {"HTTP://127.1:8080/x", "http://127.0.0.1:8080/x", "127.0.0.1", 8080},
        {"https://[0:0::1]:443/", "https://[::1]/", "[::1]", 443},
        {"http://host:80/p", "http://host/p", "host", 80},
        {"  https://h/x\t\n ", "https://h/x", "h", 443},
    };
    for (const auto& c : cases) {
        auto u = Url::parse(c.in);
        ASSERT_TRUE(u) << c.in;
        EXPECT_EQ(u->href(), c.href) << c.in;
        EXPECT_EQ(u->host(), c.host) << c.in;
        EXPECT_EQ(u->port(), c.port) << c.in;
    }
    // Text without a usable host must fail to parse, even where the scheme itself is well formed.
    for (const char* bad : {"", "not a url", "data:text/plain,x", "javascript:alert(1)"})
        EXPECT_FALSE(Url::parse(bad)) << bad;
}

// A name the IDN library cannot convert (any non-ASCII one in the C locale) keeps its own form, and a
// refused conversion leaks nothing (the sanitizer build checks).
TEST(Url, InternationalNames) {
    // The first input has one slash after the scheme and must still yield a host. The host is only
    // checked for not being empty, because its spelling depends on the conversion.
    for (const char* in : {"https:/\xca\x8ap.example0o.AppImage",
                           "https://\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.example/x"}) {
        auto u = Url::parse(in);
        ASSERT_TRUE(u) << in;
        EXPECT_EQ(u->scheme(), "https");
        EXPECT_EQ(u->port(), 443u);
        EXPECT_FALSE(u->host().empty());
    }
}

TEST(ResolveSameOrigin, Table) {
    const auto base = *Url::parse("https://CDN.example.net/launcher/addons.json");
    struct Case {
        const char* ref;
        // Empty when the reference must be refused.
        std::optional<std::string> want;
    } cases[] = {
        {"icons/a.png", "https://cdn.example.net/launcher/icons/a.png"},
        {"/art/b.png", "https://cdn.example.net/art/b.png"},
        {"../../x.png", "https://cdn.example.net/x.png"},
        {"", "https://cdn.example.net/launcher/addons.json"},
        {"#top", "https://cdn.example.net/launcher/addons.json#top"},
        {"?v=2", "https://cdn.example.net/launcher/addons.json?v=2"},
        {"https://cdn.example.net:443/a.png", "https://cdn.example.net/a.png"},
        {"HTTPS://CDN.EXAMPLE.NET/a.png", "https://cdn.example.net/a.png"},
        {" icons/s.png ", "https://cdn.example.net/launcher/icons/s.png"},
        {"https://cdn.example.net:8443/a.png", std::nullopt},
        {"http://cdn.example.net/a.png", std::nullopt},
        {"https://other.example.net/a.png", std::nullopt},
        {"//other.example.net/a.png", std::nullopt},
        {"\\\\other.example.net/a.png", std::nullopt},
        {"/\\other.example.net/a.png", std::nullopt},
        {"https://cdn.example.net.evil.net/a.png", std::nullopt},
        {"data:image/png;base64,AAAA", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"ftp://cdn.example.net/a.png", std::nullopt},
    };
    // The brackets in the message keep empty and space-padded references visible.
    for (const auto& c : cases)
        EXPECT_EQ(resolve_same_origin_url(base, c.ref), c.want) << "[" << c.ref << "]";

    // Addresses by number: equal when the numbers are.
    const auto v4 = *Url::parse("http://127.0.0.1:8080/addons.json");
    // 000 reads as 0 and 001 as 1, so this is the base's host, and the result is written in the
    // short form.
    EXPECT_EQ(resolve_same_origin_url(v4, "http://127.000.000.001:8080/i.png"),
              "http://127.0.0.1:8080/i.png");
    EXPECT_EQ(resolve_same_origin_url(v4, "http://127.0.0.2:8080/i.png"), std::nullopt);
    const auto idn = *Url::parse("https://ПРИМЕР.рф/addons.json");
    // The hosts differ only in letter case. Only success is checked, as the host's written form
    // may vary with the locale.
    EXPECT_TRUE(resolve_same_origin_url(idn, "https://пример.рф/i.png"));
    const auto v6 = *Url::parse("https://[::1]/a/addons.json");
    // Eight groups shrink to ::1 and the default port drops out, which matches a base that names
    // no port.
    EXPECT_EQ(resolve_same_origin_url(v6, "https://[0:0:0:0:0:0:0:1]:443/i.png"), "https://[::1]/i.png");
}

}  // namespace
}  // namespace orv::net
