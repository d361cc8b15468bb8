#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "tact/casc_build_info.hpp"

namespace orv::tact {
namespace {

namespace fs = std::filesystem;

class BuildInfoTest : public ::testing::Test {
protected:
    static std::string slurp(const fs::path& p) { return testing::slurp(p); }
    testing::TempDir dir_{"orv-buildinfo"};
    const fs::path& root_ = dir_.path;
};

TEST_F(BuildInfoTest, KnownBuildIsWrittenByteForByte) {
    catalog::Source source;
    source.product = "emf_classic";
    source.region = "eu";
    source.build_config = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
    source.cdn_config = "ffeeddccbbaa99887766554433221100";
    source.tags = {"Windows", "x86_64", "EU", "ruRU", "speech?ruRU", "text?"};
    const CdnEndpoint endpoint{{"cdn-a.example", "cdn-b.example"}, "tpr/emf"};
    ASSERT_TRUE(write_build_info(root_, source, endpoint, source.tags, "7.2.1.48211").ok());
    EXPECT_EQ(slurp(root_ / ".build.info"),
              "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Install Key!HEX:16|IM Size!DEC:4|"
              "CDN Path!STRING:0|CDN Hosts!STRING:0|CDN Servers!STRING:0|Tags!STRING:0|Armadillo!STRING:0|"
              "Last Activated!STRING:0|Version!STRING:0|KeyRing!HEX:16|Product!STRING:0\n"
              "eu|1|0a1b2c3d4e5f60718293a4b5c6d7e8f9|ffeeddccbbaa99887766554433221100|||tpr/emf|"
              "cdn-a.example cdn-b.example|http://cdn-a.example/ http://cdn-b.example/|"
              "Windows x86_64 EU ruRU speech?ruRU text?|||7.2.1.48211||emf_classic\n");
    EXPECT_EQ(kBuildInfoHeader.size(), 257u);
    EXPECT_FALSE(fs::exists(root_ / ".build.info.tmp"));
}

TEST_F(BuildInfoTest, EmptyCellsKeepAllSeparators) {
    catalog::Source source;
    source.region = "";
    const std::string text = format_build_info(source, CdnEndpoint{{"A"}, ""}, {}, "");
    const std::string row = text.substr(kBuildInfoHeader.size() + 1);
    EXPECT_EQ(row, "|1||||||A|http://A/||||||\n");
    EXPECT_EQ(std::count(row.begin(), row.end(), '|'), 14);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(BuildInfoTest, ReplacesAnEarlierDescriptor) {
    std::ofstream(root_ / ".build.info") << std::string(2000, 'x');
    catalog::Source source;
    source.product = "emf";
    const CdnEndpoint endpoint{{"h"}, ""};
    ASSERT_TRUE(write_build_info(root_, source, endpoint, {}, "1.0").ok());
    EXPECT_EQ(slurp(root_ / ".build.info"), format_build_info(source, endpoint, {}, "1.0"));
}

TEST_F(BuildInfoTest, ConfigurationIsKeptUnderItsHash) {
    using namespace std::string_literals;
    const std::string bytes = "# Build Configuration\r\nroot = 00\n\0tail"s;
    ASSERT_TRUE(store_config_file(root_, "AbCd0123", bytes).ok());
    EXPECT_EQ(slurp(root_ / "Data" / "config" / "Ab" / "Cd" / "AbCd0123"), bytes);
    ASSERT_TRUE(store_config_file(root_, "AbCd0123", "again").ok());
    EXPECT_EQ(slurp(root_ / "Data" / "config" / "Ab" / "Cd" / "AbCd0123"), "again");
}

TEST_F(BuildInfoTest, HashThatIsNoHexNameIsRefused) {
    for (std::string bad : {"", "abc", "../../etc", "ab/cd0123", "abcg", "ab\\cd"}) {
        auto r = store_config_file(root_, bad, "x");
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(user_message(r.error()), "некорректный хеш TACT: " + bad);
    }
    EXPECT_FALSE(fs::exists(root_ / "Data"));
}

}  // namespace
}  // namespace orv::tact
