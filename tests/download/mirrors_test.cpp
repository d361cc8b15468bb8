/*
 * Checks mirror rotation, permit counts, rate limiter arithmetic and address building by calling
 * them directly, without a transfer. A first attempt follows the downloader's shared current
 * mirror, while a retry passes the index it used last and steps on from there. Reported failures
 * and successes change the per-mirror counts, which decide when the current mirror moves. The
 * bucket test passes explicit time points, so its results do not depend on the real clock.
 */
#include <gtest/gtest.h>

#include "download/downloader.hpp"
#include "download/engine.hpp"
#include "download/limiter.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/run.hpp"

namespace orv::download {
namespace {

const std::string kA = "https://a.example/files", kB = "https://b.example", kC = "http://127.0.0.3:8080";

struct MirrorsTest : ::testing::Test {
    MirrorsTest() : client(net::build_http_client(net::ClientOptions{}).value()) {}
    // The processor count is passed in, so the permit counts do not depend on the machine running
    // the test.
    std::shared_ptr<Downloader> make(std::vector<std::string> mirrors, std::uint64_t connections = 4,
                                     unsigned processors = 4) {
        return std::make_shared<Downloader>(client, std::move(mirrors), "/tmp/x", std::make_shared<JobProgress>(),
                                            connections, 0, pool, DownloadTuning{}, processors);
    }
    asio::thread_pool pool{1};
    net::HttpClient client;
};

TEST_F(MirrorsTest, RetriesWalkTheListWhateverCurrentDoes) {
    auto d = make({kA, kB, kC});
    auto first = choose_mirror(*d, std::nullopt);
    EXPECT_EQ(first.second, kA);
    // Passing the last index back gives the next mirror in list order, wrapping after the third:
    // A, B, C, A.
    auto second = choose_mirror(*d, first.first);
    auto third = choose_mirror(*d, second.first);
    auto fourth = choose_mirror(*d, third.first);
    EXPECT_EQ(second.second, kB);
    EXPECT_EQ(third.second, kC);
    EXPECT_EQ(fourth.second, kA);
}

TEST_F(MirrorsTest, ThreeFailuresOfTheCurrentMirrorMoveIt) {
    auto d = make({kA, kB, kC});
    mark_mirror_failed(*d, 0);
    mark_mirror_failed(*d, 0);
    mark_mirror_ok(*d, 0);  // a success in between resets the count
    mark_mirror_failed(*d, 0);
    mark_mirror_failed(*d, 0);
    // A has failed four times in total but only twice since its success, so it stays current.
    EXPECT_EQ(choose_mirror(*d, std::nullopt).second, kA);
    mark_mirror_failed(*d, 5);  // 5 mod 3 = C: counted, moves nothing
    // Index 3 mod 3 is A. The failure of C in between did not break A's run, so this one moves the
    // current mirror to B.
    mark_mirror_failed(*d, 3);  // A again, third in a row
    EXPECT_EQ(choose_mirror(*d, std::nullopt).second, kB);
    EXPECT_EQ(d->mirror_failures[2], 1u);

    auto one = make({kA});
    // With a single mirror the next one is the same one, so the index stays 0 after any number of
    // failures.
    for (int i = 0; i < 10; ++i) mark_mirror_failed(*one, 0);
    EXPECT_EQ(one->current_mirror.load(), 0u);

    auto none = make({});
    EXPECT_EQ(choose_mirror(*none, std::nullopt).second, "");
    EXPECT_EQ(choose_mirror(*none, 7).second, "");
    mark_mirror_failed(*none, 3);
    // An empty list still has one counter, so reporting a failure has a slot to land in.
    EXPECT_EQ(none->mirror_failures.size(), 1u);
}

TEST_F(MirrorsTest, PermitCounts) {
    struct Case {
        std::uint64_t connections;
        unsigned processors;
        std::size_t conn_permits;
        std::size_t hash_permits;
    };
    // Connections are raised to at least 1. Hash permits are half the processors, rounded down,
    // but at least 2: 5 gives 2, 6 gives 3, 32 gives 16.
    for (const Case& c : {Case{0, 0, 1, 2}, Case{1, 4, 1, 2}, Case{16, 5, 16, 2}, Case{64, 6, 64, 3},
                          Case{8, 12, 8, 6}, Case{8, 32, 8, 16}}) {
        auto d = make({kA}, c.connections, c.processors);
        EXPECT_EQ(d->connection_slots.available(), c.conn_permits);
        EXPECT_EQ(d->hash_slots.available(), c.hash_permits);
    }
}

TEST(Limiter, BucketArithmetic) {
    using Clock = RateLimiter::Clock;
    const auto t0 = Clock::time_point(std::chrono::seconds(1000));
    DownloadTuning tuning;

    // 1 MiB/s, a 16 KiB piece 1 ms after creation: about 1,049 bytes in the bucket, about 14.6 ms to wait.
    RateLimiter a(1048576, t0, tuning);
    double wait = a.refill_and_take(16384, t0 + std::chrono::milliseconds(1));
    // A refused take leaves the tokens in the bucket; only a return of 0 means they were taken.
    EXPECT_NEAR(a.tokens(), 1048.576, 0.01);
    EXPECT_NEAR(wait, (16384 - 1048.576) / 1048576.0, 1e-6);
    // After 15.7 ms about 16,463 bytes have accrued, enough for the 16,384 asked.
    EXPECT_EQ(a.refill_and_take(16384, t0 + std::chrono::microseconds(15700)), 0.0);

    // A piece larger than half a second's allowance: capacity is the piece; sleeps capped at 0.5 s.
    RateLimiter b(100000, t0, tuning);
    // Half a second's allowance is 50,000 bytes, so a bucket of that size could never pay for
    // 200,000. The full wait would be 2 s, and the caller asks again after each capped sleep until
    // 2 s have accrued.
    EXPECT_DOUBLE_EQ(b.refill_and_take(200000, t0), 0.5);
    EXPECT_DOUBLE_EQ(b.refill_and_take(200000, t0 + std::chrono::milliseconds(500)), 0.5);
    EXPECT_NEAR(b.refill_and_take(200000, t0 + std::chrono::milliseconds(1000)), 0.5, 1e-9);
    EXPECT_NEAR(b.refill_and_take(200000, t0 + std::chrono::milliseconds(1500)), 0.5, 1e-9);
    EXPECT_EQ(b.refill_and_take(200000, t0 + std::chrono::milliseconds(2000)), 0.0);

    // A full bucket holds half a second; a clock reading earlier adds nothing.
    RateLimiter c(1000, t0, tuning);
    // 60 s would add 60,000 bytes, but the bucket holds 500; taking 100 leaves 400.
    EXPECT_DOUBLE_EQ(c.refill_and_take(100, t0 + std::chrono::seconds(60)), 0.0);
    EXPECT_DOUBLE_EQ(c.tokens(), 400.0);
    // 600 bytes are missing, which is 0.6 s, capped to 0.5. The earlier clock reading adds nothing
    // and removes nothing.
    EXPECT_NEAR(c.refill_and_take(1000, t0), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(c.tokens(), 400.0);
    EXPECT_DOUBLE_EQ(c.refill_and_take(1, t0 - std::chrono::seconds(5)), 0.0);
    EXPECT_DOUBLE_EQ(c.tokens(), 399.0);
    // very short waits are raised to 1 ms
    RateLimiter e(1000000000, t0, tuning);
    EXPECT_DOUBLE_EQ(e.refill_and_take(10, t0), 0.001);
}

TEST(Limiter, NoLimitPassesAtOnce) {
    Runtime rt(1);
    // A rate of 0 means no limit. The largest possible request would practically never finish
    // under a real rate, so returning at all is the check.
    RateLimiter none(0, RateLimiter::Clock::now(), DownloadTuning{});
    ::orv::testing::run_on(rt.executor(), none.acquire(~0ull));
}

TEST(Address, EncodingAndMirrorBase) {
    struct Case {
        const char* mirror;
        const char* path;
        std::optional<std::string> key;
        const char* want;
    };
    // Slashes in the path are kept, even doubled ones, while a backslash is escaped as an ordinary
    // character. Non-ASCII text is escaped byte by byte as UTF-8. Trailing slashes of the mirror
    // are dropped, and a key, when present, replaces the path.
    const Case cases[] = {
        {"https://m.example/files", "Data/My File+1.txt", std::nullopt, "https://m.example/files/Data/My%20File%2B1.txt"},
        {"https://m.example/files///", "a\\b.txt", std::nullopt, "https://m.example/files/a%5Cb.txt"},
        {"https://m.example", "Data/x.bin", "objects/ab/cdef", "https://m.example/objects/ab/cdef"},
        {"https://m.example/", "a//b/~-._", std::nullopt, "https://m.example/a//b/~-._"},
        {"https://m.example", "Данные/ü", std::nullopt, "https://m.example/%D0%94%D0%B0%D0%BD%D0%BD%D1%8B%D0%B5/%C3%BC"},
        {"", "x", std::nullopt, "/x"},
    };
    for (const auto& c : cases) {
        ManifestEntry e;
        e.path = c.path;
        e.key = c.key;
        EXPECT_EQ(segment_address(c.mirror, e), c.want) << c.path;
    }
}

}  // namespace
}  // namespace orv::download
