#include "tact/endpoints.hpp"

#include <gtest/gtest.h>

#include "tact/fixture.hpp"

namespace orv::tact {
namespace {

using namespace fixture;
using Row = std::map<std::string, std::string>;

TEST(EndpointTable, HeaderRowsAndSkippedLines) {
    const PsvTable t = parse_psv_table(
        "## comment before the header\r\n"
        "\n"
        " Name!STRING:0 | PATH!STRING:0|Hosts!STRING:0|ConfigPath\r\n"
        "## seqn = 42\n"
        "us|tpr/emf|a.example b.example|tpr/configs\n"
        "   \n"
        "eu| tpr/emf |  c.example  \n"
        "kr|p|h|c|surplus|cells\n"
        "#\n");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], (Row{{"name", "us"}, {"path", "tpr/emf"}, {"hosts", "a.example b.example"},
                         {"configpath", "tpr/configs"}}));
    EXPECT_EQ(t[1], (Row{{"name", "eu"}, {"path", "tpr/emf"}, {"hosts", "c.example"}}));  // missing cell absent
    EXPECT_EQ(t[2], (Row{{"name", "kr"}, {"path", "p"}, {"hosts", "h"}, {"configpath", "c"}}));
    EXPECT_EQ(t[3], (Row{{"name", "#"}}));  // a lone "#" is a row
}

TEST(EndpointTable, ColumnNames) {
    // Duplicate names after lower-casing: the later column wins; non-ASCII letters are lower-cased too.
    const PsvTable t = parse_psv_table("Hosts|HOSTS!x|ÄRGER!STRING:0|\xff!y\nfirst|second|third|fourth");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], (Row{{"hosts", "second"}, {"ärger", "third"}, {"\xEF\xBF\xBD", "fourth"}}));
    EXPECT_TRUE(parse_psv_table("").empty());
    EXPECT_TRUE(parse_psv_table("## only\n\n").empty());
    EXPECT_TRUE(parse_psv_table("Name!STRING:0|Hosts!STRING:0\n").empty());
}

TEST(CdnObjectUrl, AddressesAndRefusedHashes) {
    const CdnEndpoint ep{{"h1"}, "tpr/emf"};
    struct Case {
        const char* kind;
        const char* name;
        const char* want;
    } good[] = {
        {"config", "0123456789abcdef0123456789abcdef", "http://h1/tpr/emf/config/01/23/0123456789abcdef0123456789abcdef"},
        {"data", "abcd", "http://h1/tpr/emf/data/ab/cd/abcd"},
        {"data", "ABCDEF01.index", "http://h1/tpr/emf/data/AB/CD/ABCDEF01.index"},
    };
    for (const auto& c : good) EXPECT_EQ(text_of(cdn_object_url(ep, "h1", c.kind, c.name)), "ok") << c.name;
    for (const auto& c : good) EXPECT_EQ(*cdn_object_url(ep, "h1", c.kind, c.name), c.want);
    EXPECT_EQ(*cdn_object_url(CdnEndpoint{{"h"}, ""}, "cdn.example:8080", "data", "abcd"),
              "http://cdn.example:8080//data/ab/cd/abcd");

    for (const char* bad : {"ab", "ab.index", "abc", "abcg1234", "abcd1234.INDEX", "abcd.index.index", "", "ab/../cd",
                            "abcd 1234"})
        EXPECT_EQ(text_of(cdn_object_url(ep, "h1", "data", bad)), std::string("некорректный хеш TACT: ") + bad);
}

}  // namespace
}  // namespace orv::tact
