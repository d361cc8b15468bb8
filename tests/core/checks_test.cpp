#include <gtest/gtest.h>

#include <fstream>

#include "core/checks.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using orv::require_https;

using orv::testing::TempDir;

TEST(RequireHttps, AcceptedAddresses) {
    for (const char* url : {
             "https://example.com/a/b?c=d",
             "https://user:pw@cdn.example.org:8443/x",
             "  https://example.com/  ",
             "\u00a0\thttps://example.com\u3000",
             "HTTPS://EXAMPLE.COM/",
             "HtTp://localhost/",
             "http://LocalHost:8080/x",
             "http://127.0.0.1/",
             "http://127.1.2.3:99/x",
             "http://127.1/",           // short IPv4 notation
             "http://0x7f.0.0.1/",      // hexadecimal notation of 127.0.0.1
             "http://2130706433/",      // 127.0.0.1 as one number
             "http://[::1]:8080/x",
             "http://[0:0:0:0:0:0:0:1]/",
             "https://example.com/a\\b",           // a backslash in the path leaves the host alone
             "https://us%40er:p%25w@example.com/",  // percent signs in the user information
         }) {
        EXPECT_TRUE(require_https(url).ok()) << url;
    }
}

TEST(RequireHttps, RefusedAddressesNameTheTextAsGiven) {
    for (const char* url : {
             "http://example.com/",
             "http://localhost.evil.com/",
             "http://localhost./",
             "http://localhostx/",
             "http://127.0.0.1.evil.com/",
             "http://localhost@evil.com/",
             "http://10.0.0.1/",
             "http://128.0.0.1/",
             "http://[::ffff:127.0.0.1]/",
             "http://[::2]/",
             "http://[::1%25lo]/",
             "ftp://example.com/file",
             "ws://localhost/",
             "file:///etc/passwd",
             "not an address",
             "  no-scheme.example.com  ",
             "",
             "http://local host/",
             // The URL standard (the webview) and curl (the request) would reach different hosts.
             "http://evil.example\\@127.0.0.1/",
             "http://127.0.0.1\\@evil.example/",
             "https://evil.example\\@cdn.example.org/",
             "http:\\\\127.0.0.1/",
             "http:/\\localhost/",
             "http://local\thost/",
             "http://127.0.0.1\n/",
             "http://localhost\r/",
             "http://127%2e0.0.1/",
             "http://%6cocalhost/",
         }) {
        auto r = require_https(url);
        ASSERT_FALSE(r.ok()) << url;
        ASSERT_TRUE(r.error().is<orv::Error::Msg>());
        EXPECT_EQ(orv::error_text(r.error()), std::string("небезопасный адрес (требуется HTTPS): ") + url);
    }
}

TEST(SanitizeRelativePath, Table) {
    using namespace std::literals;
    struct Case {
        std::string_view in;
        std::optional<fs::path> out;
    };
    const Case cases[] = {
        {"Data/enUS\\realmlist.wtf", fs::path("Data") / "enUS" / "realmlist.wtf"},
        {"./a//b/", fs::path("a") / "b"},
        {"\\a\\b", fs::path("a") / "b"},
        {"a/.../b", fs::path("a") / "..." / "b"},
        {"x y/trailing.", fs::path("x y") / "trailing."},
        {"a/../b", std::nullopt},
        {"..", std::nullopt},
        {"C:/Windows", std::nullopt},
        {"a/b:stream", std::nullopt},
        {std::string_view("..\0/x", 5), std::nullopt},
        {std::string_view("a/b\0", 4), std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"./././", std::nullopt},
        // the operating system would read "..\0" as ".." and "x.bin\0.txt" as "x.bin"
        {"..\0/..\0/escaped.txt"sv, std::nullopt},
        {"Data/x.bin\0.txt"sv, std::nullopt},
        {"\0"sv, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = orv::sanitize_relative_path(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        if (got) {
            EXPECT_TRUE(got->is_relative()) << c.in;
        }
    }
}

TEST(SafeEntryPath, Table) {
    using namespace std::literals;
    const fs::path root = "/srv/install";
    struct Case {
        std::string_view name;
        std::optional<fs::path> out;
    };
    const Case cases[] = {
        {"x/y.txt", root / "x" / "y.txt"},
        {"/x", root / "x"},
        {"\\x\\y", root / "x" / "y"},
        {"", root},
        {"./", root},
        {"../x", std::nullopt},
        {"x/../../y", std::nullopt},
        {"c:evil", std::nullopt},
        {std::string_view("..\0/x", 5), std::nullopt},
        {"..\0/..\0/escaped.txt"sv, std::nullopt},
        {"ok/name\0"sv, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(orv::safe_entry_path(root, c.name), c.out) << c.name;
    // A root that itself climbs is refused even for a harmless name.
    EXPECT_EQ(orv::safe_entry_path("/srv/a/../b", "x"), std::nullopt);
}

TEST(PathIsWithin, ResolvesThroughTheFileSystem) {
    TempDir t;
    fs::path root = t.path / "root";
    fs::path outside = t.path / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    std::ofstream(root / "sub" / "f.txt") << "x";
    fs::create_directory_symlink(outside, root / "link-out");
    fs::create_directory_symlink(root / "sub", t.path / "link-in");

    EXPECT_TRUE(orv::path_is_within(root, root));
    EXPECT_TRUE(orv::path_is_within(root, root / "sub" / "f.txt"));
    EXPECT_TRUE(orv::path_is_within(root, root / "sub" / ".." / "sub"));
    EXPECT_TRUE(orv::path_is_within(root, t.path / "link-in"));  // a link from outside that leads inside
    EXPECT_FALSE(orv::path_is_within(root, root / "link-out"));  // a link inside that leads outside
    EXPECT_FALSE(orv::path_is_within(root, root / "missing"));
    EXPECT_FALSE(orv::path_is_within(t.path / "nope", root));
    EXPECT_FALSE(orv::path_is_within(root, outside));
    // A sibling whose name merely begins with the root's name is not inside.
    fs::create_directories(t.path / "rootx");
    EXPECT_FALSE(orv::path_is_within(root, t.path / "rootx"));
}

TEST(SanitizeGameId, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"rimefall-335", "rimefall-335"}, {"My Game!", "My_Game_"}, {"Игра", "game"},
        {"__", "game"},            {"", "game"},             {"a/b c", "a_b_c"},
        {"_x_", "_x_"},            {"é1", "_1"},             {"..", "game"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(orv::sanitize_game_id(in), out) << in;
}

TEST(RegionCode, Table) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {" ru ", "RU"}, {"De", "DE"}, {"\u00a0us\n", "US"}, {"RUS", std::nullopt},
        {"R1", std::nullopt}, {"", std::nullopt}, {"r", std::nullopt}, {"рф", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(orv::region_code(in), out) << in;
}
