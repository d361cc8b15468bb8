// The folder comparison game_status uses to match the settings entry with the saved install state.
#include <gtest/gtest.h>

#include "core/checks.hpp"

namespace orv::install {
namespace {

TEST(SameFolder, TrailingSeparatorsAndRedundantPartsDoNotMakeAnotherFolder) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"/g/x", "/g/x", true},
        {"/g/x/", "/g/x", true},
        {"/g/x", "/g/x//", true},
        {"/g//x", "/g/./x", true},
        {"/", "/", true},
        {"/g/x", "/g/y", false},
        {"/g/x", "/g/X", false},  // letter case counts
        {"/g/x", "/g/x/y", false},
        {"/g/x", "/g", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same_folder(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace orv::install
