// The mirror manifest reader and the rule for entries that name one target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entries.hpp"
#include "install/manifest.hpp"

namespace orv::install {
namespace {

// Sixty-four hex digits make the length of a SHA-256 in hex. kB is in capitals, so an entry that
// carries it also checks that upper case is read.
const std::string kA = std::string(64, 'a');
const std::string kB = std::string(64, 'B');
// One text stands for all refusals of shape, so the tests below can tell a misshapen manifest from
// broken syntax, but not which field was at fault.
const std::string kNoVariant = "data did not match any variant of untagged enum ManifestDoc";

// A body that was read gives "accepted", so a case that expected a refusal fails its text search
// and prints that word. The kind of error is checked here too, without stopping the caller.
std::string json_error(std::string_view body) {
    auto r = read_manifest_doc(body);
    if (r.ok()) return "accepted";
    EXPECT_TRUE(r.error().is<Error::Json>()) << debug_string(r.error());
    return error_text(r.error());
}

TEST(Manifest, BothFormsGiveTheSameEntries) {
    // One entry is an object with an unknown key, the other an array. The sizes agree with the
    // hashes: 3145728 / 1048576 = 3 pieces, hence three in the list.
    const std::string entries = R"([{"path":"Data\\common.bin","sha256":")" + kA +
                                R"(","size":3145728,"chunk_size":1048576,"chunks":[")" + kA + R"(",")" + kA +
                                R"(",")" + kA + R"("],"extra":{"own":1}},
        ["Wow.exe",")" + kB + R"(",5,true,"k/Wow.exe",null,[]]])";
    // White space around the document, an unknown member beside "files" and a null version must
    // all leave the entries the same.
    auto plain = read_manifest_doc("\n " + entries + " \r\n");
    auto wrapped = read_manifest_doc(R"({"version":"3.3.5a","other":[1,2],"files":)" + entries + "}");
    auto null_version = read_manifest_doc(R"({"version":null,"files":)" + entries + "}");
    ASSERT_TRUE(plain.ok()) << error_text(plain.error());
    ASSERT_TRUE(wrapped.ok()) << error_text(wrapped.error());
    ASSERT_TRUE(null_version.ok()) << error_text(null_version.error());
    ASSERT_EQ(plain->size(), 2u);
    for (const auto* list : {&*wrapped, &*null_version}) {
        ASSERT_EQ(list->size(), 2u);
        // The size was asserted just above, so indexing both lists up to 2 stays in range.
        for (std::size_t i = 0; i < 2; ++i) {
            const auto &x = (*plain)[i], &y = (*list)[i];
            EXPECT_EQ(std::tie(x.path, x.sha256, x.size, x.archive, x.key, x.chunk_size, x.chunks),
                      std::tie(y.path, y.sha256, y.size, y.archive, y.key, y.chunk_size, y.chunks));
        }
    }
    const auto& a = (*plain)[0];
    // The JSON escape becomes one backslash and is kept: reading leaves the path as written, and
    // slashes are evened out when targets are compared.
    EXPECT_EQ(a.path, "Data\\common.bin");
    EXPECT_EQ(a.size, 3145728u);
    // Fields left out of an object take defaults: archive is false, key has no value.
    EXPECT_FALSE(a.archive);
    EXPECT_EQ(a.key, std::nullopt);
    EXPECT_EQ(a.chunk_size, 1048576u);
    EXPECT_EQ(a.chunks.size(), 3u);
    const auto& b = (*plain)[1];
    EXPECT_TRUE(b.archive);
    EXPECT_EQ(b.key, "k/Wow.exe");
    EXPECT_EQ(b.chunk_size, std::nullopt);
}

TEST(Manifest, PositionalEntriesTakeThreeToSevenValues) {
    // Eight values in the order path, digest, size, archive, key, chunk size, chunks, and one too
    // many. Taking the first n gives an array of each length from 0 to 8; n = 3 holds just the
    // required fields.
    const std::vector<std::string> values = {"\"p\"", "\"" + kA + "\"", "7", "false", "null", "null", "[]", "1"};
    for (std::size_t n = 0; n <= values.size(); ++n) {
        std::string entry = "[";
        for (std::size_t i = 0; i < n; ++i) entry += (i ? "," : "") + values[i];
        entry += "]";
        const bool accepted = read_manifest_doc("[" + entry + "]").ok();
        EXPECT_EQ(accepted, n >= 3 && n <= 7) << entry;
    }
}

TEST(Manifest, RefusalsNameTheirReason) {
    const std::string ok_entry = R"({"path":"a","sha256":")" + kA + R"(","size":1})";
    // The three required fields are already right here, so a refusal can come from the tail alone.
    auto entry_with = [&](const std::string& tail) { return R"([{"path":"a","sha256":")" + kA + R"(","size":1,)" + tail + "}]"; };
    struct Case {
        std::string name, body, text;
    };
    const std::vector<Case> cases = {
        {"object without files", R"({"version":"1"})", kNoVariant},
        {"entry without sha256", R"([{"path":"a","size":1}])", kNoVariant},
        {"wrapped entry without sha256", R"({"files":[{"path":"a","size":1}]})", kNoVariant},
        {"entry without path", R"([{"sha256":")" + kA + R"(","size":1}])", kNoVariant},
        {"archive null", entry_with(R"("archive":null)"), kNoVariant},
        {"chunks null", entry_with(R"("chunks":null)"), kNoVariant},
        {"size -1", R"([{"path":"a","sha256":")" + kA + R"(","size":-1}])", kNoVariant},
        {"size 1.5", R"([{"path":"a","sha256":")" + kA + R"(","size":1.5}])", kNoVariant},
        {"size above 2^64-1", R"([{"path":"a","sha256":")" + kA + R"(","size":18446744073709551616}])", kNoVariant},
        {"known key twice", entry_with(R"("path":"b")"), kNoVariant},
        {"files twice", R"({"files":[],"files":[]})", kNoVariant},
        {"version a number", R"({"version":3,"files":[]})", kNoVariant},
        {"entry a string", R"(["a"])", kNoVariant},
        {"document a string", R"("files")", kNoVariant},
        {"chunk not a string", entry_with(R"("chunks":[1])"), kNoVariant},
        {"syntax", "[\n  {\"path\": }]", "syntax error while parsing value - unexpected '}'; expected '[', '{', or a "
                                         "literal at line 2 column 12"},
        {"second value", "[" + ok_entry + "]\n[]", "at line 2 column 1"},
    };
    for (const auto& c : cases) {
        const std::string got = json_error(c.body);
        EXPECT_NE(got.find(c.text), std::string::npos) << c.name << ": " << got;
    }
    // These must pass: null where a value is optional, the largest 64-bit number, and an unknown
    // key given twice, while a known key given twice is refused above.
    for (const char* tail : {R"("key":null)", R"("chunk_size":null)", R"("chunk_size":18446744073709551615)",
                                    R"("extra":null,"extra":1)"})
        EXPECT_TRUE(read_manifest_doc(entry_with(tail)).ok()) << tail;
    // An empty list is valid to the reader; fetch_manifest is what turns it into an error.
    auto empty = read_manifest_doc("[]");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

using testing::entry;

TEST(Manifest, EntriesNamingOneTargetCollapseOrFail) {
    // Three spellings lead to Data/a.bin, one with its digest in capitals, and they collapse into
    // the first, which keeps its own spelling and place.
    std::vector<ManifestEntry> list = {entry("Data/a.bin", kA, 10), entry("x.bin", kB, 1),
                                       entry("Data\\a.bin", std::string(64, 'A'), 10), entry("./Data//a.bin", kA, 10),
                                       entry("../up", kA, 1), entry("../up", kB, 2), entry("data/a.bin", kA, 10)};
    auto merged = merge_duplicate_targets(list);
    ASSERT_TRUE(merged.ok()) << error_text(merged.error());
    std::vector<std::string> paths;
    for (const auto& e : *merged) paths.push_back(e.path);
    // Refused paths stay for the download to fail; other letter case is another file here.
    EXPECT_EQ(paths, (std::vector<std::string>{"Data/a.bin", "x.bin", "../up", "../up", "data/a.bin"}));

    // Each entry differs from the first in one argument, and one difference is enough to fail the
    // whole list rather than pick a winner.
    for (const auto& other : {entry("Data\\a.bin", kB, 10), entry("Data\\a.bin", kA, 11), entry("Data\\a.bin", kA, 10, true)}) {
        auto r = merge_duplicate_targets({entry("Data/a.bin", kA, 10), other});
        ASSERT_FALSE(r.ok()) << other.sha256 << " " << other.size;
        ASSERT_TRUE(r.error().is<Error::Msg>());
        EXPECT_EQ(user_message(r.error()),
                  "манифест повреждён: файл «Data/a.bin» указан дважды с разным содержимым (Data/a.bin и Data\\a.bin)");
    }
}

}  // namespace
}  // namespace orv::install
