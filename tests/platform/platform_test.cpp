#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
namespace plat = orv::platform;
using orv::fixed_env;
using orv::testing::spit;
using orv::testing::TempDir;

TEST(Folders, DataFolderFromTheEnvironment) {
    EXPECT_EQ(plat::roaming_data_dir(fixed_env({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/p"}})),
              fs::path("/x/data"));
    // Empty or relative XDG values are ignored, as the XDG rules say.
    EXPECT_EQ(plat::roaming_data_dir(fixed_env({{"XDG_DATA_HOME", ""}, {"HOME", "/home/p"}})),
              fs::path("/home/p/.local/share"));
    EXPECT_EQ(plat::roaming_data_dir(fixed_env({{"XDG_DATA_HOME", "rel/dir"}, {"HOME", "/home/p"}})),
              fs::path("/home/p/.local/share"));
    EXPECT_EQ(plat::temp_dir(fixed_env({{"TMPDIR", "/var/tmp/me"}})), fs::path("/var/tmp/me"));
    EXPECT_EQ(plat::temp_dir(fixed_env({})), fs::path("/tmp"));
    EXPECT_EQ(plat::temp_dir(fixed_env({{"TMPDIR", "relative"}})), fs::path("/tmp"));
}

TEST(Folders, DocumentsFromUserDirs) {
    TempDir t;
    fs::create_directories(t.path / "cfg");
    auto env = fixed_env({{"HOME", t.path.string()}, {"XDG_CONFIG_HOME", (t.path / "cfg").string()}});
    EXPECT_EQ(plat::documents_dir(env), std::nullopt);  // no user-dirs file: not named
    spit(t.path / "cfg" / "user-dirs.dirs",
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n");
    EXPECT_EQ(plat::documents_dir(env), t.path / "Документы");
    spit(t.path / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(plat::documents_dir(env), fs::path("/srv/docs"));
    spit(t.path / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");  // switched off
    EXPECT_EQ(plat::documents_dir(env), std::nullopt);
}

TEST(Region, FirstSetLocaleVariableDecides) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> region;
    };
    const Case cases[] = {
        {{{"LANG", "ru_RU.UTF-8"}}, "RU"},
        {{{"LC_ALL", "de_AT@euro"}, {"LANG", "ru_RU.UTF-8"}}, "AT"},
        {{{"LC_ADDRESS", "en_gb"}, {"LANG", "ru_RU.UTF-8"}}, "GB"},
        {{{"LC_ALL", ""}, {"LANG", "fr_FR"}}, "FR"},  // empty counts as not set
        {{{"LC_ALL", "C"}, {"LANG", "ru_RU.UTF-8"}}, std::nullopt},
        {{{"LANG", "POSIX"}}, std::nullopt},
        {{{"LANG", "C.UTF-8"}}, std::nullopt},
        {{{"LANG", "es_419.UTF-8"}}, std::nullopt},  // a world region, not a country
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::user_geo_region(fixed_env(c.env)), c.region);
}

TEST(DataDirectory, RoamingFolderJoinedWithTheAppId) {
    TempDir t;
    auto dir = plat::data_directory(fixed_env({{"XDG_DATA_HOME", (t.path / "data").string()}}));
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, t.path / "data" / "com.orvellin.launcher");
    EXPECT_TRUE(fs::is_directory(*dir));
}

namespace {

// A folder owned by another user: made and handed over when we are root, else one root already owns.
fs::path foreign_dir(const fs::path& base) {
    if (::geteuid() != 0) return "/";
    fs::path d = base / "foreign";
    fs::create_directory(d);
    EXPECT_EQ(::chown(d.c_str(), 65534, 65534), 0);
    return d;
}

}  // namespace

TEST(DataDirectory, PrivateFolderChecks) {
    TempDir t;
    auto made = plat::private_dir(t.path / "orvellin");
    ASSERT_TRUE(made.ok());
    struct stat st {};
    ASSERT_EQ(::lstat((t.path / "orvellin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(plat::private_dir(t.path / "orvellin").ok());  // ours already: accepted again

    // An existing folder of ours with wide rights is narrowed.
    fs::create_directory(t.path / "wide");
    ::chmod((t.path / "wide").c_str(), 0777);
    ASSERT_TRUE(plat::private_dir(t.path / "wide").ok());
    ASSERT_EQ(::lstat((t.path / "wide").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in its place is refused, whatever it points to; so is a plain file.
    fs::create_directory(t.path / "elsewhere");
    fs::create_directory_symlink(t.path / "elsewhere", t.path / "link");
    EXPECT_FALSE(plat::private_dir(t.path / "link").ok());
    spit(t.path / "file", "x");
    EXPECT_FALSE(plat::private_dir(t.path / "file").ok());

    auto foreign = plat::private_dir(foreign_dir(t.path));
    ASSERT_FALSE(foreign.ok());
    EXPECT_NE(orv::error_text(foreign.error()).find("другому пользователю"), std::string::npos);
}

TEST(DataDirectory, WithoutRoamingFolderUsesAPrivateTemporaryFolder) {
    TempDir t;
    auto dir = plat::data_directory_in(std::nullopt, t.path);
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, t.path / "orvellin");

    // The plain name is taken (a planted link, or another user's folder): a per-user name is used instead.
    const fs::path per_user = "orvellin-" + std::to_string(::geteuid());
    for (int variant = 0; variant < 2; ++variant) {
        TempDir u;
        if (variant == 0) {
            fs::create_directory(u.path / "elsewhere");
            fs::create_directory_symlink(u.path / "elsewhere", u.path / "orvellin");
        } else if (::geteuid() == 0) {
            fs::create_directory(u.path / "orvellin");
            ASSERT_EQ(::chown((u.path / "orvellin").c_str(), 65534, 65534), 0);
        } else {
            continue;
        }
        auto d = plat::data_directory_in(std::nullopt, u.path);
        ASSERT_TRUE(d.ok()) << variant;
        EXPECT_EQ(*d, u.path / per_user);
        if (variant == 0) {
            EXPECT_TRUE(fs::is_empty(u.path / "elsewhere"));  // nothing went through the link
        }
    }

    // Both names taken: refused rather than shared.
    TempDir w;
    fs::create_directory(w.path / "elsewhere");
    fs::create_directory_symlink(w.path / "elsewhere", w.path / "orvellin");
    fs::create_directory_symlink(w.path / "elsewhere", w.path / per_user);
    EXPECT_FALSE(plat::data_directory_in(std::nullopt, w.path).ok());
}

TEST(System, ProcessorCount) { EXPECT_GE(plat::processor_count(), 1u); }
