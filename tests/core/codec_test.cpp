// Base64 (both alphabets) and form encoding.
#include <gtest/gtest.h>

#include <string>

#include "core/base64.hpp"
#include "core/form.hpp"

namespace orv {
namespace {

std::string str(const std::optional<std::vector<std::uint8_t>>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

TEST(Base64, StandardRoundTripsAndRefusesEveryOtherSpelling) {
    struct Case {
        std::string plain, encoded;
    };
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{std::string("\xfb\xff\xbf", 3), "+/+/"}}) {
        EXPECT_EQ(base64_encode(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(str(base64_decode(c.encoded)), c.plain) << c.encoded;
    }
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "Zm9v\n", " Zm9v", "-_-_", "Zm8=="})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Base64, UrlSafeIsUnpaddedAndCanonical) {
    std::string bytes("\xfb\xff\xbf\x00", 4);
    EXPECT_EQ(base64url_encode(bytes), "-_-_AA");
    EXPECT_EQ(str(base64url_decode("-_-_AA")), bytes);
    EXPECT_EQ(base64url_encode(std::string(32, '\0')).size(), 43u);
    for (const char* bad : {"-_-_AA==", "+/+/", "A", "AB", "ABC=", "-_-_AB"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(Form, EncodesByTheUrlStandardAndDecodesWhatBrowsersSend) {
    EXPECT_EQ(form_encode({{"scope", "openid profile game:play"}, {"redirect_uri", "http://127.0.0.1:5/callback"}}),
              "scope=openid+profile+game%3Aplay&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
    EXPECT_EQ(form_encode_component("a*-._~+&=\xd0\x96"), "a*-._%7E%2B%26%3D%D0%96");

    FormPairs got = form_decode("state=a%2Bb+c&&code=&flag&x=%zz%4&=v&n=1=2");
    FormPairs want{{"state", "a+b c"}, {"code", ""}, {"flag", ""}, {"x", "%zz%4"}, {"", "v"}, {"n", "1=2"}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(form_decode("").empty());
}

TEST(Form, PairsFollowAQueryTheAddressAlreadyHas) {
    const FormPairs kv{{"k", "v w:x"}};
    struct Case {
        const char* url;
        std::optional<std::string> want;
    };
    for (const auto& c : {Case{"https://id.x/auth", "https://id.x/auth?k=v+w%3Ax"},
                          Case{"https://id.x/auth?p=%3A1", "https://id.x/auth?p=%3A1&k=v+w%3Ax"},
                          Case{"https://id.x/auth?", "https://id.x/auth?k=v+w%3Ax"},
                          Case{"https://id.x/auth#top", "https://id.x/auth?k=v+w%3Ax#top"},
                          Case{"/relative", std::nullopt}, Case{"", std::nullopt}})
        EXPECT_EQ(append_form_query(c.url, kv), c.want) << c.url;
}

}  // namespace
}  // namespace orv
