// The disk-space check and the disk_info body.
#include <gtest/gtest.h>

#include <limits>

#include "install/disk.hpp"

namespace orv::install {
namespace {

using json = nlohmann::ordered_json;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(DiskSpace, CheckTable) {
    struct Case {
        std::uint64_t free, needed;
        std::string refusal;  // empty: passes
    };
    const std::vector<Case> cases = {
        {5'000'000'000, 10'000'000'000, "Недостаточно места на диске: нужно ~11.3 ГБ, свободно 5.0 ГБ"},
        {11'268'435'456, 10'000'000'000, ""},
        {11'268'435'455, 10'000'000'000, "Недостаточно места на диске: нужно ~11.3 ГБ, свободно 11.3 ГБ"},
        {0, 0, "Недостаточно места на диске: нужно ~0.3 ГБ, свободно 0.0 ГБ"},
        {268'435'456, 0, ""},
        {kMax - 1, kMax - 5, "Недостаточно места на диске: нужно ~18446744073.7 ГБ, свободно 18446744073.7 ГБ"},
        {kMax, kMax - 5, ""},
        {kMax, kMax, ""},
    };
    for (const auto& c : cases) {
        auto r = check_disk_space(c.free, c.needed);
        if (c.refusal.empty()) {
            EXPECT_TRUE(r.ok()) << c.free << " " << c.needed;
        } else {
            ASSERT_FALSE(r.ok()) << c.free << " " << c.needed;
            EXPECT_TRUE(r.error().is<Error::Msg>());
            EXPECT_EQ(user_message(r.error()), c.refusal);
        }
    }
    EXPECT_EQ(required_space(10'000'000'000), 11'268'435'456u);
    EXPECT_EQ(required_space(kMax - 5), kMax);
}

struct FakeDisks : platform::VolumeProbe {
    std::optional<platform::VolumeSpace> answer;
    mutable std::string asked;
    std::optional<platform::VolumeSpace> free_space(const std::filesystem::path& p) const override {
        asked = p.string();
        return answer;
    }
};

TEST(DiskSpace, DiskInfoAnswersTheVolumeOrNull) {
    FakeDisks disks;
    shell::Invoke inv("disk_info", json{{"path", "/games/New Client"}}, "main", {});
    auto none = cmd_disk_info(disks, inv);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->is_null());
    EXPECT_EQ(disks.asked, "/games/New Client");
    disks.answer = platform::VolumeSpace{"/games", 100, 40};
    auto some = cmd_disk_info(disks, inv);
    ASSERT_TRUE(some.ok());
    EXPECT_EQ(some->dump(), R"({"total":100,"free":40,"mount":"/games"})");
}

}  // namespace
}  // namespace orv::install
