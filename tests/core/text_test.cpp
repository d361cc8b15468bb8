#include "core/text.hpp"

#include <gtest/gtest.h>

namespace orv::text {
namespace {

TEST(UnicodeLower, EveryScriptAndInvalidBytesKept) {
    EXPECT_EQ(unicode_lower("HOSTS ÄÖ ПУТЬ ΣΩ"), "hosts äö путь σω");
    EXPECT_EQ(unicode_lower("A\xFF" "B"), "a\xFF" "b");
}

}  // namespace
}  // namespace orv::text
