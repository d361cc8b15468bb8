#include <gtest/gtest.h>

#include "core/strict_json.hpp"

using namespace orv::sjson;

TEST(StrictJson, KeepsDuplicatesAndNumberClasses) {
    auto d = parse(R"({"a": 1, "a": -2, "b": 1.0, "c": 18446744073709551616})");
    ASSERT_TRUE(d.ok());
    const auto& m = d->root().members;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].value.kind, Kind::Unsigned);
    EXPECT_EQ(m[1].value.kind, Kind::Negative);
    EXPECT_EQ(m[2].value.kind, Kind::Float);
    EXPECT_EQ(m[3].value.kind, Kind::Float);
    ObjectReader r(*d, d->root());
    auto dup = r.find("a");
    ASSERT_FALSE(dup.ok());
    EXPECT_NE(orv::error_text(dup.error()).find("duplicate field `a`"), std::string::npos);
    EXPECT_FALSE(r.u32("b").ok());
}

TEST(StrictJson, RefusesBadDocuments) {
    for (const char* bad : {"{} x", "{\"a\":1,}", "[1 2]", "\"\xff\"", "\"\\ud800\"", "", "{\"a\":01}",
                            "// c\n{}", "nul"}) {
        EXPECT_FALSE(parse(bad).ok()) << bad;
    }
    EXPECT_TRUE(parse(" {}\r\n\t ").ok());
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_FALSE(parse(deep).ok());
}

TEST(StrictJson, IntegerRanges) {
    auto d = parse(R"({"a": 4294967295, "b": 4294967296, "c": -1, "d": 1e0, "e": true, "f": -0})");
    ASSERT_TRUE(d.ok());
    ObjectReader r(*d, d->root());
    EXPECT_EQ(r.u32("a").value(), 4294967295u);
    // Minus zero is the integer zero, the same value as 0 for every reader.
    EXPECT_EQ(r.u64("f").value(), 0u);
    EXPECT_EQ(r.u32("f").value(), 0u);
    EXPECT_FALSE(r.u32("b").ok());
    EXPECT_FALSE(r.u32("c").ok());
    EXPECT_FALSE(r.u32("d").ok());
    EXPECT_FALSE(r.u32("e").ok());
    auto missing = r.str("zz");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(orv::error_text(missing.error()).find("missing field `zz`"), std::string::npos);
}
