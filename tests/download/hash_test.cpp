/*
 * Exercises SHA-256 hashing of whole files and of manifest pieces on real files in a temporary
 * directory. hash_file and hash_pieces return two layers: the outer result carries an I/O failure,
 * and the inner optional is empty when the stop callback ended the work. manifest_pieces turns a
 * manifest entry into byte ranges with digests, or refuses it. hash_pieces takes such ranges and
 * returns the indexes that do not match, which sum_damaged_bytes turns into a byte total.
 */
#include "download/hash.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <atomic>
#include <thread>

#include "temp_dir.hpp"

namespace orv::download {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(HashFile, EmptyFileAndKnownDigestInLowerCase) {
    TempDir dir;
    write_file(dir / "empty", "");
    write_file(dir / "abc", "abc");
    auto e = hash_file(dir / "empty", {});
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(**e, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto a = hash_file(dir / "abc", {});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(**a, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashFile, StopCheckOncePer32MiB) {
    TempDir dir;
    const std::string big(32u * 1024 * 1024, 'x');
    write_file(dir / "f32", big);
    // 64 MiB plus one byte: two full blocks give two checks and the odd byte gives none. A check
    // at the start of every block would make three.
    write_file(dir / "f65", big + big + "y");
    int calls = 0;
    auto r = hash_file(dir / "f32", [&] { ++calls; return false; });
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(**r, testing::sha256_hex(big));

    calls = 0;
    r = hash_file(dir / "f65", [&] { ++calls; return false; });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(calls, 2);

    // A stop ends the hash at the first check: no digest.
    calls = 0;
    r = hash_file(dir / "f65", [&] { ++calls; return true; });
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(calls, 1);
}

TEST(HashFile, StopFromAnotherThreadEndsWithinTheNext32MiB) {
    TempDir dir;
    const auto path = dir / "sparse";
    write_file(path, "");
    std::filesystem::resize_file(path, 4ull << 30);  // 4 GiB of holes: 128 checks if never stopped
    std::atomic<int> checks{0};
    std::atomic<bool> stop{false};
    int checks_at_stop = 0;
    // Waits for the third check so the stop arrives while hashing is under way. The count is
    // recorded before stop is set, as the baseline for the final comparison.
    std::thread canceller([&] {
        while (checks.load() < 3) std::this_thread::yield();
        checks_at_stop = checks.load();
        stop = true;
    });
    auto r = hash_file(path, [&] {
        ++checks;
        return stop.load();
    });
    // checks_at_stop is a plain int; the join orders its write before the read below.
    canceller.join();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    // the stop is seen at the next check: at most 32 MiB more were read
    EXPECT_LE(checks.load() - checks_at_stop, 1);
}

TEST(HashFile, MissingFileIsIo) {
    TempDir dir;
    auto r = hash_file(dir / "nope", {});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<Error::Io>());
}

TEST(ManifestPieces, Table) {
    const std::string d(64, 'a');
    // Upper-case hex is accepted, and the piece keeps it unchanged rather than lower-casing it.
    const std::string D(64, 'F');
    struct Case {
        const char* what;
        std::uint64_t size;
        std::optional<std::uint64_t> chunk;
        std::vector<std::string> chunks;
        bool usable;
    };
    const std::uint64_t MiB = 1024 * 1024;
    // 10 MiB in 4 MiB pieces needs three digests, the last piece being partial; two or four
    // digests make the entry unusable.
    const Case cases[] = {
        {"size 0", 0, 4, {}, false},
        {"chunk size absent", 10, std::nullopt, {d}, false},
        {"chunk size 0", 10, 0, {d}, false},
        {"10 MiB in 4 MiB pieces", 10 * MiB, 4 * MiB, {d, D, d}, true},
        {"one digest missing", 10 * MiB, 4 * MiB, {d, d}, false},
        {"one digest too many", 10 * MiB, 4 * MiB, {d, d, d, d}, false},
        {"63 characters", 10 * MiB, 4 * MiB, {d, d.substr(1), d}, false},
        {"non-hex character", 10 * MiB, 4 * MiB, {d, std::string(63, 'a') + "g", d}, false},
    };
    for (const auto& c : cases) {
        ManifestEntry e;
        e.size = c.size;
        e.chunk_size = c.chunk;
        e.chunks = c.chunks;
        auto p = manifest_pieces(e);
        EXPECT_EQ(p.has_value(), c.usable) << c.what;
    }
    ManifestEntry e;
    e.size = 10 * MiB;
    e.chunk_size = 4 * MiB;
    e.chunks = {d, D, d};
    auto p = *manifest_pieces(e);
    ASSERT_EQ(p.size(), 3u);
    // Piece 2 starts at 2 * 4 = 8 MiB, and its end is cut to the file size of 10 MiB instead of
    // 12.
    EXPECT_EQ(p[2].start, 8 * MiB);
    EXPECT_EQ(p[2].end, 10 * MiB);
    EXPECT_EQ(p[1].sha256, D);
}

TEST(HashPieces, DamagedShortAndCaseInsensitive) {
    TempDir dir;
    const std::string a(1000, 'a'), b(1000, 'b'), c(500, 'c');
    write_file(dir / "f", a + std::string(1000, 'X') + c.substr(0, 200));  // piece 1 wrong, piece 2 short
    // Piece 0 is intact but its expected digest is in upper case, so a case-sensitive comparison
    // would wrongly list index 0.
    std::string upper = testing::sha256_hex(a);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::vector<Piece> pieces = {
        {upper, 0, 1000},
        {testing::sha256_hex(b), 1000, 2000},
        {testing::sha256_hex(c), 2000, 2500},
    };
    auto r = hash_pieces(dir / "f", pieces, {});
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, (std::vector<std::size_t>{1, 2}));
    // A short piece counts with its full length: 1000 + 500 = 1500, although 200 bytes of the last
    // one are present.
    EXPECT_EQ(sum_damaged_bytes(**r, pieces), 1500u);

    // A cancel takes effect before the next piece.
    int asked = 0;
    // The second question is answered with true, so work ends after piece 0 and no partial list is
    // returned.
    r = hash_pieces(dir / "f", pieces, [&] { return ++asked == 2; });
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace orv::download
