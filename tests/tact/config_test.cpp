#include "tact/config.hpp"

#include <gtest/gtest.h>

#include "tact/fixture.hpp"

namespace orv::tact {
namespace {

using namespace fixture;
using Values = std::vector<std::string>;

TactConfig parse(const std::string& s) { return parse_tact_config(as_bytes(s)); }

TEST(TactConfigFile, LinesKeysAndValues) {
    const TactConfig c = parse(
        "# Build Configuration\n"
        "\n"
        "root = aa  bb\tcc\n"
        "#download = 11 22\n"
        "encoding = 33 44   \r\n"
        "   install=55 66\r\n"
        "empty =\n"
        "blank =   \t \n"
        "no equals sign here\n"
        "Download = 77 88\n"
        "build-name = a=b c\n"
        "wide = x\xE3\x80\x80y\n"
        "broken = \xff\xfe ok\n"
        "root = replaced\n"
        "last = no line end");
    EXPECT_EQ(c.at("root"), Values{"replaced"});
    EXPECT_EQ(c.at("encoding"), (Values{"33", "44"}));
    EXPECT_EQ(c.at("install"), (Values{"55", "66"}));
    EXPECT_EQ(c.at("build-name"), (Values{"a=b", "c"}));
    EXPECT_EQ(c.at("wide"), (Values{"x", "y"}));  // U+3000 is white space
    EXPECT_EQ(c.at("broken"), (Values{"\xEF\xBF\xBD\xEF\xBF\xBD", "ok"}));
    EXPECT_EQ(c.at("last"), (Values{"no", "line", "end"}));
    EXPECT_FALSE(c.contains("download"));  // commented out; "Download" is another key
    EXPECT_FALSE(c.contains("empty"));
    EXPECT_FALSE(c.contains("blank"));
    EXPECT_EQ(c.size(), 8u);

    // A line without values leaves an earlier value in place.
    EXPECT_EQ(parse("k = 1\nk =\n").at("k"), Values{"1"});
}

TEST(TactConfigFile, KeyLookups) {
    const TactConfig c = parse(
        "download = ck ek\n"
        "three = a b c\n"
        "one = only\n"
        "Install = x y\n");
    EXPECT_EQ(config_ekey(c, "download"), "ek");
    EXPECT_EQ(config_ekey(c, "three"), "b");
    EXPECT_EQ(config_ekey(c, "one"), "only");
    EXPECT_EQ(config_ekey(c, "missing"), std::nullopt);

    EXPECT_EQ(*require_download_key(c), "ek");
    EXPECT_EQ(text_of(require_encoding_key(c)), "в build config нет encoding");
    EXPECT_EQ(text_of(require_install_key(c)), "в build config нет install");  // keys are case-sensitive
    EXPECT_EQ(text_of(require_download_key(TactConfig{})), "в build config нет download");
}

TEST(TactConfigFile, SizeNumbers) {
    struct Case {
        const char* line;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"100 +200", 200},
        {"100 -200", std::nullopt},
        {"4096", 4096},
        {"0 0", 0},
        {"1 18446744073709551615", UINT64_MAX},
        {"1 18446744073709551616", std::nullopt},
        {"1 99999999999999999999", std::nullopt},
        {"1 +", std::nullopt},
        {"1 -", std::nullopt},
        {"1 ++5", std::nullopt},
        {"1 12a", std::nullopt},
        {"1 0x10", std::nullopt},
        {"1 \xD9\xA3", std::nullopt},  // a non-ASCII digit
        {"1 2 3", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config_size(parse(std::string("encoding-size = ") + c.line), "encoding"), c.want) << c.line;
    EXPECT_EQ(config_size(parse("encoding-size =\n"), "encoding"), std::nullopt);
    EXPECT_EQ(config_size(parse("encoding = 1 2\n"), "encoding"), std::nullopt);
}

TEST(TactConfigFile, VersionFromBuildName) {
    struct Case {
        const char* name;
        const char* want;
    } cases[] = {
        {"EMF-12345patch1.2.3_Retail", "1.2.3.12345"},
        {"abcpatch9.9", "9.9.abc"},
        {"A-B-77patch4.0.1", "4.0.1.77"},
        {"patch1.0_X", "patch1.0_X"},
        {"X-1patch_2", "X-1patch_2"},
        {"X-patch1.0", "X-patch1.0"},
        {"EMF-1Patch2", "EMF-1Patch2"},
        {"a-1patch2patch3_x", "2patch3.1"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(version_from_build_name(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace orv::tact
