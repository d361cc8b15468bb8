// The updater's pure parts: versions, dates, manifests, endpoint lists, rebasing and the hand-over.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "desktop/selfupdate.hpp"
#include "desktop/updater.hpp"
#include "shell/context.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace orv::desktop {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using orv::testing::TempDir;

// Only neighbours are compared, so the list must stay sorted from lowest to highest. It covers the
// points where plain text order would be wrong: beta.2 is below beta.11 because numeric parts
// compare as numbers, and 1.2.0 is below 1.10.0 for the same reason. A number ranks below a word
// (alpha.1 before alpha.beta), and a pre-release ranks below its release.
TEST(SemVerTest, PrecedenceFollowsTheStandard) {
    // Each is lower than the next.
    const std::vector<std::string> order = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                            "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.16",
                                            "1.2.0", "1.10.0", "2.0.0"};
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        auto a = parse_semver(order[i]), b = parse_semver(order[i + 1]);
        // Both results must hold a value before the dereference below, so a parse failure stops
        // the test here.
        ASSERT_TRUE(a && b) << order[i] << " " << order[i + 1];
        EXPECT_LT(*a, *b) << order[i] << " < " << order[i + 1];
    }
    // Build metadata takes no part in comparison, yet text() has to give it back unchanged.
    EXPECT_EQ(*parse_semver("1.0.16+build.5"), *parse_semver("1.0.16"));
    EXPECT_EQ(parse_semver("1.0.16-rc.1+b7")->text(), "1.0.16-rc.1+b7");
    // The rejected forms include leading zeros, both in the core numbers and in a numeric
    // pre-release part, a "v" prefix, and a "-" or "+" with nothing after it.
    for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-01", "v1.0.0", "1.0.0-", "1.0.0+", "1..0", "1.0.x"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(ReleaseDateTest, KeepsTheOffsetAndTrimsTheFraction) {
    // The output has its own shape: the hour loses its leading zero, "Z" becomes a zero offset,
    // and an offset gains seconds. The fraction loses trailing zeros but keeps at least one digit,
    // so .250 becomes .25 and no fraction at all becomes .0. A lower-case "t" is accepted.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"2025-06-01T09:05:00Z", "2025-06-01 9:05:00.0 +00:00:00"},
        {"2025-06-01T21:30:15.250+03:00", "2025-06-01 21:30:15.25 +03:00:00"},
        {"2024-02-29t00:00:01.000000001-05:30", "2024-02-29 0:00:01.000000001 -05:30:00"},
    };
    for (const auto& [in, out] : good) {
        auto d = parse_rfc3339(in);
        ASSERT_TRUE(d.ok()) << in;
        EXPECT_EQ(d->text(), out) << in;
    }
    // A time and an offset are both required, and the calendar is checked: 29 February passes in
    // 2024 above but not in 2023. Hour 24, a one-digit offset hour and a dot without digits fail
    // too.
    for (const char* bad : {"2025-06-01", "2025-06-01T09:05:00", "2025-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                            "2025-06-01T24:00:00Z", "2025-06-01T09:05:00+3:00", "June 1st", "2025-06-01T09:05:00.Z"})
        EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
}

TEST(ManifestTest, ReadsOnlyANewerReleaseForThisPlatform) {
    const SemVer current = *parse_semver("1.0.16");
    const PlatformKey platform{"linux", "x86_64", "elf"};
    auto entry = [](const std::string& url) { return json{{"url", url}, {"signature", "c2ln"}}; };
    // Holds version and platform fixed so that the manifest alone varies. A read has three
    // outcomes: an error, success with an empty optional (no update), or success with a release.
    auto read = [&](json m) { return read_manifest(m, current, platform); };

    // Three-part key first, then the two-part one.
    auto both = read({{"version", "1.0.17"},
                      {"platforms", {{"linux-x86_64-elf", entry("https://h/three")}, {"linux-x86_64", entry("https://h/two")}}}});
    // Checks both layers, the result and then the optional inside it, before the release is read.
    ASSERT_TRUE(both.ok() && *both);
    EXPECT_EQ((*both)->download_url, "https://h/three");
    auto two = read({{"version", "1.0.17"}, {"platforms", {{"linux-x86_64", entry("https://h/two")}}}});
    ASSERT_TRUE(two.ok() && *two);
    EXPECT_EQ((*two)->download_url, "https://h/two");
    // Without a `platforms` object, the top-level `url` and `signature` are used.
    auto top = read({{"version", "1.1.0"}, {"url", "https://h/top"}, {"signature", "c2ln"}, {"notes", "n"}});
    ASSERT_TRUE(top.ok() && *top);
    EXPECT_EQ((*top)->notes, std::optional<std::string>("n"));

    // Not newer: no update, even where this platform has no entry.
    for (const char* v : {"1.0.16", "1.0.15", "1.0.16-rc.1", "1.0.16+rebuild"}) {
        // The version is judged before the platform lookup. In the other order the empty
        // `platforms` object would turn these cases into a "none of the platforms" error.
        // 1.0.16-rc.1 counts as older than 1.0.16, and 1.0.16+rebuild as equal to it.
        auto r = read({{"version", v}, {"platforms", json::object()}});
        ASSERT_TRUE(r.ok()) << v << " " << user_message(r.error());
        EXPECT_FALSE(*r) << v;
    }

    struct Bad {
        json manifest;
        std::string text;
    };
    // The texts are compared whole, so a change of wording fails here. The first case shows that
    // the message lists both keys in the order they are tried. A bad `pub_date` fails the whole
    // manifest although the other fields are usable.
    const std::vector<Bad> bad = {
        {{{"version", "1.0.17"}, {"platforms", {{"windows-x86_64", entry("https://h/w")}}}},
         "none of the platforms `linux-x86_64-elf,linux-x86_64` was found in the response `platforms` object"},
        {{{"version", "1.0.17"}, {"signature", "c2ln"}}, "the `url` field was not set on the updater response"},
        {{{"version", "1.0.17"}, {"url", "https://h/x"}}, "the `signature` field was not set on the updater response"},
        {{{"version", "1.0.17"}, {"url", "https://h/x"}, {"signature", "s"}, {"pub_date", "yesterday"}},
         "invalid value for `pub_date`: premature end of input or invalid date"},
        {{{"url", "https://h/x"}, {"signature", "s"}}, "the `version` field was not set on the updater response"},
        {{{"version", "soon"}, {"url", "https://h/x"}, {"signature", "s"}},
         "invalid value for `version`: soon is not a semantic version"},
        {json::array(), "the updater response is not a JSON object"},
    };
    for (const auto& b : bad) {
        auto r = read(b.manifest);
        ASSERT_FALSE(r.ok()) << b.manifest;
        EXPECT_EQ(user_message(r.error()), b.text) << b.manifest;
    }
}

TEST(EndpointsTest, OnlyTextsThatParseAsAddressesAreKept) {
    // Entries that are not strings are dropped along with the text that is no address, and one
    // good entry survives among them without an error.
    auto ctx = shell::parse_context(
        R"({"productName":"O","version":"1.0.16","identifier":"x",
            "updater":{"endpoints":[7,"not an address","https://a.example/launcher/latest.json",null],"pubkey":"k"}})",
        {});
    ASSERT_TRUE(ctx.ok()) << error_text(ctx.error());
    EXPECT_EQ(updater_endpoints(ctx->updater), std::vector<std::string>{"https://a.example/launcher/latest.json"});
    // A string where the list belongs still parses as a context; it merely yields no endpoints.
    auto no_list = shell::parse_context(
        R"({"productName":"O","version":"1.0.16","identifier":"x","updater":{"endpoints":"https://a/","pubkey":"k"}})", {});
    ASSERT_TRUE(no_list.ok());
    EXPECT_TRUE(updater_endpoints(no_list->updater).empty());
    EXPECT_TRUE(updater_endpoints(std::nullopt).empty());
}

TEST(RebaseTest, TheInstallerComesFromTheEndpointsFolder) {
    const std::string ep = "https://cdn.example/launcher/latest.json";
    // The last path part of the download address replaces the last part of the endpoint, while
    // query and fragment are dropped: Setup-1.0.17.bin?token=1#f becomes Setup-1.0.17.bin under
    // /launcher/. Escapes such as %20 stay as they are. When no usable last part exists, the
    // address comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://other.example/a/b/Setup-1.0.17.bin?token=1#f", "https://cdn.example/launcher/Setup-1.0.17.bin"},
        {"https://cdn.example/launcher/", "https://cdn.example/launcher/"},     // ends in "/": unchanged
        {"https://other.example/dir/", "https://other.example/dir/"},
        {"https://other.example", "https://other.example"},                    // empty last part
        {"https://other.example/a:b", "https://other.example/a:b"},            // reads as an address: unchanged
        {"https://other.example/x%20y.bin", "https://cdn.example/launcher/x%20y.bin"},
    };
    for (const auto& [from, to] : cases) EXPECT_EQ(rebase_download_url(ep, from), to) << from;
}

// Runs install_update with its private folder placed under a test folder and with callbacks that
// only note their names. The real exit is thereby replaced, so the test process survives and the
// order of calls can be checked.
class Handover : public ::testing::Test {
  protected:
    TempDir tmp{"orv-handover"};
    // Lies inside the folder that entries() counts, so a record written by a started program would
    // show up there too.
    fs::path record = tmp.path / "argv.txt";
    std::vector<std::string> calls;
    InstallSteps steps() {
        InstallSteps s;
        s.temp_parent = tmp.path;
        s.install_mode = "passive";
        s.launcher_args = {"--flag", "two words"};
        s.hand_over = [this] { calls.push_back("hand_over"); };
        s.exit = [this] { calls.push_back("exit"); };
        return s;
    }
    // Names the file in which the fixture installer leaves its program path and arguments; the
    // tests read it back from there.
    void SetUp() override { ::setenv("ORV_FIXTURE_RECORD", record.c_str(), 1); }
    void TearDown() override { ::unsetenv("ORV_FIXTURE_RECORD"); }
    std::size_t entries() {
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(tmp.path); it != fs::directory_iterator(); ++it) ++n;
        return n;
    }
};

TEST_F(Handover, AnElfOrAZipHoldingOneStartsWithTheSwitchesAndArguments) {
    const std::string elf = orv::testing::slurp(ORV_FIXTURE_INSTALLER);
    // The ELF is the second entry and is compressed, so the installer has to be searched for and
    // unpacked, not taken from the first entry.
    const std::string zip = test::make_zip({{"readme.txt", "not it"}, {"bin/setup", elf, 8}});
    for (const std::string& bytes : {elf, zip}) {
        calls.clear();
        // A record from the previous pass would satisfy the wait below before the new program had
        // written anything.
        fs::remove(record);
        ASSERT_TRUE(install_update(bytes, steps()).ok());
        EXPECT_EQ(calls, (std::vector<std::string>{"hand_over", "exit"}));
        std::string lines;
        // The installer runs on its own after install_update returns, and its record may be seen
        // half-written. Waiting for the last argument's line ensures that `lines` holds the whole
        // text.
        ASSERT_TRUE(test::wait_until([&] {
            lines = orv::testing::slurp(record);
            return lines.ends_with("two words\n");
        })) << lines;
        // One argument per line: "two words" on a single line shows that it was not split at the
        // space. The launcher's own arguments come after /ARGS.
        EXPECT_NE(lines.find("\n/P\n/R\n/UPDATE\n/ARGS\n--flag\ntwo words\n"), std::string::npos) << lines;
        // The installer ran from a private folder.
        fs::path program = lines.substr(0, lines.find('\n'));
        // The first component of the relative path is the folder directly under temp_parent,
        // however deep the program lies inside it.
        fs::path folder = tmp.path / *fs::relative(program, tmp.path).begin();
        EXPECT_EQ(folder.filename().string().rfind("orvellin-update-", 0), 0u) << program;
        struct stat st{};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        // The mask drops the file-type bits; what remains must give access to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(Handover, OtherBytesAndFailedStartsLeaveNothingAndKeepRunning) {
    const std::string no_elf = test::make_zip({{"setup.exe", "MZ not for us"}});
    // An ELF header that no kernel runs.
    const std::string broken_elf = std::string("\x7f" "ELF", 4) + std::string(60, '\0');
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The first three inputs fail because no ELF is found in them. The last one carries the ELF
    // magic and so gets as far as the start, which then fails with a different text.
    for (const auto& c : std::vector<Case>{{"MZ\x90\x00 windows", "invalid updater binary format"},
                                           {"", "invalid updater binary format"},
                                           {no_elf, "invalid updater binary format"},
                                           {broken_elf, "запуск"}}) {
        calls.clear();
        auto r = install_update(c.bytes, steps());
        ASSERT_FALSE(r.ok());
        EXPECT_NE(error_text(r.error()).find(c.text), std::string::npos) << error_text(r.error());
        // Only "exit" is ruled out: after a failed start the launcher has to keep running. Whether
        // "hand_over" was called is left open.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "exit"), 0);
        EXPECT_EQ(entries(), 0u) << "the private folder stayed";
    }
}

}  // namespace
}  // namespace orv::desktop
