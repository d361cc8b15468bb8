// The per-user registry stand-in on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "platform/registry.hpp"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

// Checks that typed values written under a registry key come back from the file with their types
// intact. Separate UserRegistry objects share state only through that file, so a second object
// reads what the first wrote and the first then sees the second's removal. Damaged content has to
// fail both reads and writes and keep its bytes. The last test derives the default path from an
// injected environment.
TEST(UserRegistry, TypedValuesRoundTripIgnoringCase) {
    orv::testing::TempDir tmp("orv-reg");
    UserRegistry reg(tmp.path / "cfg" / "registry");
    const std::string key = "Software\\Game\\Launch";
    // The star opens the result; the optional inside it is empty when the value is absent, so
    // absence is not an error.
    EXPECT_EQ(*reg.get(key, "WEB_TOKEN"), std::nullopt) << "a missing file is empty";
    const std::vector<std::uint8_t> blob{0, 1, 0xfe, 0xff};
    ASSERT_TRUE(reg.set(key, {{"WEB_TOKEN", blob}, {"Count", std::uint32_t{7}}, {"Name", std::string("Орвеллин")}}).ok());
    UserRegistry again(reg.file());
    // Key case and a trailing backslash make no difference to the lookup.
    EXPECT_EQ(*again.get("software\\GAME\\launch\\", "web_token"), std::optional<RegistryValue>(blob));
    EXPECT_EQ(*again.get(key, "count"), std::optional<RegistryValue>(std::uint32_t{7}));
    EXPECT_EQ(*again.get(key, "NAME"), std::optional<RegistryValue>(std::string("Орвеллин")));
    EXPECT_EQ(*again.remove(key, "Web_Token"), true);
    EXPECT_EQ(*again.remove(key, "Web_Token"), false);
    // This object did the set, so it would still answer with the blob if it relied on what it
    // wrote instead of the file.
    EXPECT_EQ(*reg.get(key, "WEB_TOKEN"), std::nullopt);

    struct stat st {};
    ASSERT_EQ(::stat(reg.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(reg.file().string() + ".tmp"));
}

TEST(UserRegistry, DamagedFileIsReportedAndNeverOverwritten) {
    orv::testing::TempDir tmp("orv-reg");
    const auto file = tmp.path / "registry";
    // In order: a negative dword, two keys that differ only in case, cut-off JSON, and binary data
    // of "zz".
    for (std::string bad : {std::string("{\"K\": {\"V\": {\"type\": \"dword\", \"data\": -1}}}"),
                            std::string("{\"K\": {}, \"k\": {}}"), std::string("{\"K\": "),
                            std::string("{\"K\": {\"V\": {\"type\": \"binary\", \"data\": \"zz\"}}}")}) {
        orv::testing::spit(file, bad);
        UserRegistry reg(file);
        EXPECT_FALSE(reg.get("K", "V").ok()) << bad;
        EXPECT_FALSE(reg.set("K", "V", std::string("x")).ok()) << bad;
        EXPECT_EQ(orv::testing::slurp(file), bad);
    }
}

TEST(UserRegistry, DefaultFileFollowsTheConfigFolder) {
    EXPECT_EQ(UserRegistry::default_file(fixed_env({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})),
              fs::path("/c/com.orvellin.launcher/registry"));
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and HOME/.config is used.
    EXPECT_EQ(UserRegistry::default_file(fixed_env({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})),
              fs::path("/h/.config/com.orvellin.launcher/registry"));
}

}  // namespace
}  // namespace orv::platform
