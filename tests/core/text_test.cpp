#include "core/text.hpp"

#include <gtest/gtest.h>

namespace orv::text {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidPart) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    } cases[] = {
        {"valid text stays", "aé€😀", "aé€😀"},
        {"lone continuation bytes", "a\x80\xBF" "b", "a" + R + R + "b"},
        {"cut three-byte sequence is one part", "\xE2\x82" "x", R + "x"},
        {"cut at the end", "x\xF0\x9F\x98", "x" + R},
        {"overlong two-byte", "\xC0\x80", R + R},
        {"overlong three-byte", "\xE0\x80\x80", R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"invalid lead bytes", "\xF5\xFF", R + R},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.want) << c.name;
}

TEST(Text, UnicodeWhiteSpace) {
    EXPECT_EQ(trim_space("\xE3\x80\x80 \t x y \xC2\x85\r"), "x y");
    EXPECT_EQ(trim_space(" \xE2\x80\x83 "), "");
    EXPECT_EQ(split_space("a\xC2\xA0" "b\xE2\x80\xA8\xE2\x80\xA9  c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(split_space("\xE2\x80\x8B"), (std::vector<std::string>{"\xE2\x80\x8B"}));  // zero-width space is not
    EXPECT_EQ(unicode_lower("HOSTS ÄÖ ПУТЬ ΣΩ"), "hosts äö путь σω");
    EXPECT_EQ(unicode_upper("eu ßäö путь σω"), "EU ßÄÖ ПУТЬ ΣΩ");  // one-to-one: ß has no single upper letter
}

TEST(Text, InvalidBytesAreNeitherSpaceNorLetters) {
    EXPECT_EQ(trim_space(" \xFF "), "\xFF");
    EXPECT_EQ(split_space("a\xC2 b"), (std::vector<std::string>{"a\xC2", "b"}));  // a cut sequence is not a space
    EXPECT_EQ(unicode_lower("\xFF" "A\xD0"), "\xFF" "a\xD0");
    EXPECT_EQ(unicode_upper("\xFF" "a\xD0"), "\xFF" "A\xD0");
    EXPECT_TRUE(iequals_ascii("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(iequals_ascii("\xC3\x84", "\xC3\xA4"));  // only ASCII letters fold
    EXPECT_FALSE(iequals_ascii("abc", "abcd"));
    EXPECT_EQ(ascii_lower("HTTPS://Ä.Host"), "https://Ä.host");
}

}  // namespace
}  // namespace orv::text
