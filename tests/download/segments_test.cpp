// Ranged fetches and segmented downloads against loopback mirrors.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "download/sidecar.hpp"
#include "engine_fixture.hpp"

namespace orv::download {
namespace {

namespace fs = std::filesystem;
using testing::EngineTest;
using testing::pattern;
using testing::read_file;
using testing::write_file;
using test::Reply;
using test::ServerRequest;

constexpr std::uint64_t MiB = 1024 * 1024;

// Skips the six characters of "bytes=" and reads up to the dash: "bytes=60-99" gives 60. The dash
// position counts from the start of the string, hence the second subtraction of 6.
std::uint64_t range_start(const std::string& range) {
    return std::stoull(range.substr(6, range.find('-') - 6));
}

class Segments : public EngineTest {
protected:
    // Gives the name download_file uses for its partial file, and creates the parent directory so
    // a test can place a file there before the run.
    fs::path partial(const std::string& name) {
        fs::create_directories(dir / "game");
        return dir / "game" / (name + ".orvpart");
    }
    // Runs only the segment stage, on whatever control the fixture holds at the time. The partial
    // file and its sidecar stay behind for inspection, whereas a successful download_file removes
    // both.
    Result<void> segments(std::shared_ptr<Downloader> d, const ManifestEntry& e, const fs::path& p,
                          bool single = false) {
        return run(download_segments(d, control, e, p, single));
    }
};

TEST_F(Segments, PlanForLargeSizesShowsInTheRangeLog) {
    test::HttpServer srv;
    for (std::uint64_t size : {8 * MiB - 1, 8 * MiB, 100 * MiB, 1024 * MiB}) {
        srv.clear_log();
        const std::string name = "f" + std::to_string(size);
        // 416 ends each segment without a body: the plan shows without moving a gigabyte
        srv.route("/" + name, [size](const ServerRequest&) {
            return Reply{.status = 416, .headers = {{"Content-Range", "bytes */" + std::to_string(size)}}};
        });
        ManifestEntry e;
        e.path = name;
        e.size = size;
        auto d = downloader({srv.url()});
        const auto p = partial(name);
        auto r = segments(d, e, p);
        ASSERT_TRUE(r.ok()) << error_text(r.error());
        std::set<std::string> want;
        // Segment ends are exclusive and HTTP range ends inclusive, so 0 to 50 is requested as
        // 0-49. The plan comes from cut_segments itself: this checks that the requests follow it,
        // not where it cuts.
        for (const auto& s : cut_segments(size)) want.insert("bytes=" + std::to_string(s.start) + "-" + std::to_string(s.end - 1));
        const auto got = ranges(srv, "/" + name);
        // Segments run concurrently and may arrive in any order, so sets are compared. The count
        // after it catches a repeated request, which a set would hide.
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want) << size;
        EXPECT_EQ(got.size(), want.size());
        // The partial file has its full length although no body arrived, so its length says
        // nothing about progress; that is the sidecar's job.
        EXPECT_EQ(fs::file_size(p), size);
        fs::remove(p);
        fs::remove(sidecar_path(p));
    }
}

TEST_F(Segments, ResumeOnlyFromATrustedSidecar) {
    const std::string data = pattern(3, 0, 100);
    // 60 real bytes followed by zeros up to the full length of 100. The length therefore matches,
    // and a run that skipped any of the last 40 bytes would leave zeros in the result.
    const std::string head = data.substr(0, 60) + std::string(40, '\0');
    // The first segment is complete and the second has 10 of 50 bytes, so the only request left
    // starts at 50 + 10 = 60.
    const std::string two = R"({"size":100,"segments":[{"start":0,"end":50,"done":50},{"start":50,"end":100,"done":10}]})";
    const std::string four =
        R"([100,[[0,25,25],[25,50,25],[50,75,5],[75,100,0]]])";
    struct Case {
        const char* what;
        std::optional<std::string> partial;  // contents before the run
        std::string sidecar;
        bool range_ok;
        std::vector<std::string> want;
    };
    // A sidecar counts only if it parses, names the entry's size and sits beside a partial file of
    // that length; otherwise the download starts at 0. With range_ok false, several segments are
    // given up for one stream, but a single segment still continues from its done count.
    const Case cases[] = {
        {"resumes", head, two, true, {"bytes=60-99"}},
        {"no partial file: sidecar not trusted", std::nullopt, two, true, {"bytes=0-99"}},
        {"partial of another length", data.substr(0, 90), two, true, {"bytes=0-99"}},
        {"sidecar for another size", head, R"({"size":99,"segments":[{"start":0,"end":100,"done":50}]})", true, {"bytes=0-99"}},
        {"unparsable sidecar", head, two.substr(0, 30), true, {"bytes=0-99"}},
        {"range_ok false: one stream from 0", head, four, false, {"bytes=0-99"}},
        {"range_ok false, one segment: resumed", head, R"({"size":100,"segments":[{"start":0,"end":100,"done":60}]})", false, {"bytes=60-99"}},
    };
    for (const auto& c : cases) {
        test::HttpServer srv;
        srv.route_bytes("/f.bin", data);
        // A new control for each case, so that done_bytes starts at zero and can be compared with
        // 100 every time.
        control = new_job_progress();
        auto d = downloader({srv.url()});
        // Set by hand to put the downloader in the state it reaches after a mirror has ignored a
        // range.
        d->range_ok = c.range_ok;
        const auto p = partial("f.bin");
        // The file of the previous case has the right length and would make the sidecar acceptable
        // in the case that needs no partial file.
        fs::remove(p);
        if (c.partial) write_file(p, *c.partial);
        write_file(sidecar_path(p), c.sidecar);
        auto r = segments(d, entry_for("f.bin", data), p);
        ASSERT_TRUE(r.ok()) << c.what << ": " << error_text(r.error());
        EXPECT_EQ(ranges(srv, "/f.bin"), c.want) << c.what;
        EXPECT_EQ(read_file(p), data) << c.what;
        // Bytes taken over from the sidecar count as well: 60 resumed plus 40 fetched make 100.
        EXPECT_EQ(control->progress->done_bytes.load(), 100u) << c.what;
        auto saved = parse_sidecar(read_file(sidecar_path(p)));
        ASSERT_TRUE(saved.ok()) << c.what;
        // The sidecar on disk must include the last bytes, so a save has to follow the final
        // write.
        std::uint64_t sum = 0;
        for (const auto& s : saved->segments) sum += s.done;
        EXPECT_EQ(sum, 100u) << c.what;
    }
}

TEST_F(Segments, CompleteSidecarMakesNoRequestAndIsNotRewritten) {
    const std::string data = pattern(4, 0, 100);
    test::HttpServer srv;
    srv.route_bytes("/f.bin", data);
    const auto p = partial("f.bin");
    write_file(p, data);
    const std::string text = R"({"size":100,"segments":[{"start":0,"end":100,"done":100}],"version":1})";
    write_file(sidecar_path(p), text);
    auto r = segments(downloader({srv.url()}), entry_for("f.bin", data), p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(srv.request_count(), 0u);
    // Compares the exact text, so a rewrite with the same numbers in another layout would show
    // too.
    EXPECT_EQ(read_file(sidecar_path(p)), text);
    // Work finished in an earlier run is credited to the job even when nothing is requested.
    EXPECT_EQ(control->progress->done_bytes.load(), 100u);
}

TEST_F(Segments, CancelMidFileThenNextRunFetchesOnlyWhatIsMissing) {
    const std::string data = pattern(5, 0, 20 * MiB);
    const auto entry = entry_for("Data/big.bin", data);
    test::HttpServer srv;
    // The handler refers to data, which is declared before the server so that it is destroyed
    // after it. The other tests here keep the same order.
    srv.route("/Data/big.bin", [&](const ServerRequest& rq) {
        Reply r = test::bytes_reply(rq, data);
        // Slow enough that 20 MiB takes seconds, so the cancel at 2 MiB lands in the middle of the
        // file.
        r.throttle_bps = 3 * MiB;
        return r;
    });
    auto stamps = std::make_shared<PendingStamps>();
    auto fut = start(download_file(downloader({srv.url()}), entry, control, stamps));
    ASSERT_TRUE(test::wait_until([&] { return control->progress->done_bytes.load() >= 2 * MiB; }));
    control->cancel();
    auto [path, r] = fut.get();
    EXPECT_EQ(path, "Data/big.bin");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());

    const fs::path part = dir / "game" / "Data" / "big.bin.orvpart";
    auto side = parse_sidecar(read_file(sidecar_path(part)));
    ASSERT_TRUE(side.ok());
    ASSERT_EQ(side->segments.size(), 2u);
    std::uint64_t sum = 0;
    for (const auto& s : side->segments) sum += s.done;
    // the last save holds exactly what was counted
    EXPECT_EQ(sum, control->progress->done_bytes.load());
    EXPECT_GT(sum, 0u);
    EXPECT_LT(sum, data.size());

    // A new job: the same mirror without its throttle.
    srv.route_bytes("/Data/big.bin", data);
    srv.clear_log();
    control = new_job_progress();
    auto [path2, r2] = run(download_file(downloader({srv.url()}), entry, control, stamps));
    ASSERT_TRUE(r2.ok()) << error_text(r2.error());
    // Each unfinished segment is asked for from its first missing byte: start 100, end 200 and
    // done 30 would give "bytes=130-199". A finished segment must cause no request.
    std::set<std::string> want;
    for (const auto& s : side->segments)
        if (s.done < s.end - s.start) want.insert("bytes=" + std::to_string(s.start + s.done) + "-" + std::to_string(s.end - 1));
    const auto got = ranges(srv, "/Data/big.bin");
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
    EXPECT_EQ(testing::sha256_hex(read_file(dir / "game" / "Data" / "big.bin")), entry.sha256);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(sidecar_path(part)));
    // The new job starts at zero and credits the resumed bytes once, so it ends at exactly the
    // file size.
    EXPECT_EQ(control->progress->done_bytes.load(), data.size());
}

TEST_F(Segments, FailingMirrorFailsOverAndMovesTheJobAfterThreeFailures) {
    const std::string data = pattern(6, 0, 50000);
    test::HttpServer bad, good;
    bad.fallback([](const ServerRequest&) { return test::text_reply(500, "down"); });
    good.fallback([&](const ServerRequest& rq) { return test::bytes_reply(rq, data); });
    auto tuning = testing::fast_tuning();
    // Long enough to measure, so that the lower bound on elapsed time below proves a pause took
    // place.
    tuning.backoff_base = std::chrono::milliseconds(60);
    auto d = downloader({bad.url(), good.url()}, 8, 0, tuning);
    // The files run one after another so the failures are consecutive. Files 0 to 2 each fail once
    // on the bad mirror, wait, and succeed on the good one; the third failure moves the current
    // mirror, so file 3 goes straight to the good one. Successes on the good mirror do not clear
    // the bad one's count.
    for (int i = 0; i < 4; ++i) {
        const std::string name = "f" + std::to_string(i);
        const auto t0 = std::chrono::steady_clock::now();
        auto [path, r] = run(download_file(d, entry_for(name, data), control, std::make_shared<PendingStamps>()));
        ASSERT_TRUE(r.ok()) << error_text(r.error());
        EXPECT_EQ(read_file(dir / "game" / name), data);
        if (i < 3) {
            EXPECT_GE(std::chrono::steady_clock::now() - t0, tuning.backoff_base);  // waited before the retry
        }
        EXPECT_EQ(good.request_count(), static_cast<std::size_t>(i + 1));
    }
    // three failures through the current mirror moved every later first attempt to the next one
    EXPECT_EQ(bad.request_count(), 3u);
    EXPECT_EQ(d->current_mirror.load(), 1u);
}

TEST_F(Segments, SegmentedFileOverHttps) {
    const std::string data = pattern(15, 0, 16 * MiB + 123);
    test::HttpServer srv(test::HttpServer::Options{.tls = true});
    srv.route_bytes("/f.bin", data);
    net::ClientOptions opts;
    // The test server's certificate is issued by a test authority, which this client has to trust.
    // The client must be replaced before downloader() is called.
    opts.ca_file = test::test_ca_file();
    client = net::build_http_client(opts).value();
    auto [path, r] = run(download_file(downloader({srv.url("/")}), entry_for("f.bin", data), control,
                                       std::make_shared<PendingStamps>()));
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    EXPECT_EQ(read_file(dir / "game" / "f.bin"), data);
    EXPECT_EQ(ranges(srv, "/f.bin").size(), 2u);
}

TEST_F(Segments, InsecureMirrorIsDroppedOnceAndAJobWithoutAnyFailsAtOnce) {
    const std::string data = pattern(14, 0, 3000);
    test::HttpServer good;
    good.fallback([&](const ServerRequest& rq) { return test::bytes_reply(rq, data); });
    // Plain HTTP to a host that is not loopback, which the address policy refuses; the loopback
    // test servers pass.
    const std::string insecure = "http://10.255.255.1:9/files";
    const std::string refusal = "небезопасный адрес (требуется HTTPS): " + insecure;
    // A back-off this long would show as a hanging test: none may be waited.
    auto tuning = testing::fast_tuning();
    tuning.backoff_base = std::chrono::milliseconds(60'000);

    {
        testing::LogCapture log;
        // The list is filtered when the downloader is built, so later attempts never see the
        // refused address, and one usable mirror is enough to keep the job going.
        auto d = downloader({insecure, good.url(), insecure}, 4, 0, tuning);
        EXPECT_EQ(d->mirrors, std::vector<std::string>{good.url()});
        EXPECT_FALSE(d->no_usable_mirror);
        for (const char* name : {"a.bin", "b.bin"}) {
            auto [path, r] = run(download_file(d, entry_for(name, data), control, std::make_shared<PendingStamps>()));
            ASSERT_TRUE(r.ok()) << error_text(r.error());
        }
        // One request per file: no attempt was spent on the refused address.
        EXPECT_EQ(good.request_count(), 2u);
        const auto refused = log.lines_with("mirror refused by the address policy");
        ASSERT_EQ(refused.size(), 2u);  // once per listed address, not once per attempt
        EXPECT_NE(refused[0].find(" WARN "), std::string::npos) << refused[0];
        EXPECT_NE(refused[0].find("mirror=\"" + insecure + "\""), std::string::npos) << refused[0];
    }

    // A new capture for the second job, so that the retry lines searched for below can only come
    // from it.
    testing::LogCapture log;
    auto none = downloader({insecure}, 4, 0, tuning);
    EXPECT_TRUE(none->mirrors.empty());
    auto [path, r] = run(download_file(none, entry_for("c.bin", data), control, std::make_shared<PendingStamps>()));
    ASSERT_FALSE(r.ok());
    // With no mirror left, the file fails with the refusal itself, which names the address,
    // instead of a connection error.
    EXPECT_EQ(error_text(r.error()), refusal);
    EXPECT_EQ(control->progress->connections.load(), 0u);
    EXPECT_EQ(none->mirror_failures[0], 0u);  // no attempt was made
    EXPECT_TRUE(log.lines_with("segment failed, retrying").empty());
}

TEST_F(Segments, MirrorIgnoringRangeGivesOneSingleStreamFileWithoutDoubleCounting) {
    const std::string data = pattern(7, 0, 16 * MiB);
    const auto entry = entry_for("f.bin", data);
    test::HttpServer a, b;
    // a serves ranges but keeps cutting the second segment short
    a.route("/f.bin", [&](const ServerRequest& rq) {
        Reply r = test::bytes_reply(rq, data);
        // Matches the second segment and any resumed part of it, so this mirror cannot finish it
        // in one reply. A retry then steps to the other mirror, whose full body in answer to a
        // range turns range_ok off and restarts the file as one stream.
        if (rq.range() && range_start(*rq.range()) >= 8 * MiB) {
            r.throttle_bps = 8 * MiB;
            r.truncate_after = MiB;
        }
        return r;
    });
    b.route_bytes("/f.bin", data, /*ignore_range=*/true);
    auto d = downloader({a.url(), b.url()});
    auto [path, r] = run(download_file(d, entry, control, std::make_shared<PendingStamps>()));
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    EXPECT_FALSE(d->range_ok.load());
    EXPECT_EQ(testing::sha256_hex(read_file(dir / "game" / "f.bin")), entry.sha256);
    // Equal and not larger: what the segmented run had counted was taken off before the single
    // stream counted the file again.
    EXPECT_EQ(control->progress->done_bytes.load(), data.size());
    // the single stream asked one of the mirrors for the whole file
    auto all = ranges(a, "/f.bin");
    for (const auto& r : ranges(b, "/f.bin")) all.push_back(r);
    EXPECT_EQ(std::count(all.begin(), all.end(), "bytes=0-" + std::to_string(data.size() - 1)), 1);
}

TEST_F(Segments, FallbackAfterA416TakesOffOnlyWhatTheFailedRunCounted) {
    const std::string data = pattern(16, 0, 16 * MiB);  // two segments
    const auto entry = entry_for("f.bin", data);
    test::HttpServer srv;
    // the second segment is "complete" (416); every other range gets the whole file back
    srv.route("/f.bin", [&](const ServerRequest& rq) {
        // A 416 marks this segment's 8 MiB as done without adding them to done_bytes. A fallback
        // that subtracted the segments' done totals would therefore take off 8 MiB too much.
        if (rq.range() && range_start(*rq.range()) >= 8 * MiB)
            return Reply{.status = 416, .headers = {{"Content-Range", "bytes */" + std::to_string(data.size())}}};
        return test::bytes_reply(rq, data, /*ignore_range=*/true);
    });
    const std::uint64_t others = 100 * MiB;  // what other files of the job have done meanwhile
    // A starting value well above the file size makes a wrong subtraction visible as a shortfall
    // in the final sum, which has to be 100 + 16 = 116 MiB.
    control->progress->done_bytes.store(others);
    auto d = downloader({srv.url()});
    auto [path, r] = run(download_file(d, entry, control, std::make_shared<PendingStamps>()));
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    EXPECT_FALSE(d->range_ok.load());
    EXPECT_EQ(read_file(dir / "game" / "f.bin"), data);
    EXPECT_EQ(control->progress->done_bytes.load(), others + data.size());
    EXPECT_EQ(ranges(srv, "/f.bin").back(), "bytes=0-" + std::to_string(data.size() - 1));
}

// Seconds of the UTC day of a log line ("YYYY-MM-DDTHH:MM:SS.uuuuuuZ LEVEL ...").
double line_seconds(const std::string& line) {
    return std::stoi(line.substr(11, 2)) * 3600.0 + std::stoi(line.substr(14, 2)) * 60.0 + std::stod(line.substr(17, 9));
}

TEST_F(Segments, FiveFailedAttemptsLogFiveRetriesOneGiveUpAndBackOffDoubling) {
    const std::string data = pattern(17, 0, 5000);
    test::HttpServer srv;
    srv.fallback([](const ServerRequest&) { return test::text_reply(503, "busy"); });
    auto tuning = testing::fast_tuning();
    tuning.backoff_base = std::chrono::milliseconds(100);
    auto d = downloader({srv.url()}, 4, 0, tuning);
    auto file = PartialFile::open(partial("f.bin"), true).value();
    // A segment is start, end and done. Calling fetch_segment directly keeps the splitting and the
    // single-stream fallback out of the request and log counts.
    DoneCounters done(std::vector<Segment>{{0, 5000, 0}});
    testing::LogCapture log;
    auto r = run(fetch_segment(*d, *control, entry_for("f.bin", data), file, 0, 5000, 0, done));
    ASSERT_FALSE(r.ok());
    const std::string text = "HTTP 503 Service Unavailable - " + srv.url("/f.bin");
    EXPECT_EQ(error_text(r.error()), text);
    EXPECT_EQ(srv.request_count(), 5u);

    std::vector<std::string> lines;
    for (auto& l : log.lines())
        if (l.find("segment failed, retrying") != std::string::npos || l.find("giving up on file") != std::string::npos)
            lines.push_back(l);
    // Five retry lines and one give-up line: the fifth failure is logged as a retry too, although
    // no attempt follows it.
    ASSERT_EQ(lines.size(), 6u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NE(lines[k].find(" WARN segment failed, retrying file=\"f.bin\" mirror=\"" + srv.url() +
                                "\" attempt=" + std::to_string(k + 1) + " error=" + text),
                  std::string::npos)
            << lines[k];
    }
    EXPECT_NE(lines[5].find(" ERROR giving up on file file=\"f.bin\" attempts=5 error=" + text), std::string::npos)
        << lines[5];
    // 0.1, 0.2, 0.4, 0.8 s between the attempts (at least), and no pause after the fifth
    for (int k = 0; k < 4; ++k)
        EXPECT_GE(line_seconds(lines[k + 1]) - line_seconds(lines[k]), 0.1 * (1 << k) - 0.001) << k;
    // 1.6 s is what one more doubling would have waited, 0.1 * 16.
    EXPECT_LT(line_seconds(lines[5]) - line_seconds(lines[4]), 1.6);
}

TEST_F(Segments, CancelWithAWriteInFlightEndsWithoutWaitingForIt) {
    const std::string data = pattern(18, 0, 6 * MiB);
    test::HttpServer srv;
    srv.route("/f.bin", [&](const ServerRequest& rq) {
        Reply r = test::bytes_reply(rq, data);
        r.stall_after = 5 * MiB;  // past the first 4 MiB flush, then nothing
        return r;
    });
    // A pool whose only thread is held: the 4 MiB write is handed over and stays in flight.
    asio::thread_pool pool(1);
    std::promise<void> gate;
    // Occupies the only thread until the gate opens, so a write posted to this pool is queued
    // behind it and cannot start.
    asio::post(pool, [f = gate.get_future().share()] { f.wait(); });
    auto tuning = testing::fast_tuning();
    tuning.flush_interval = std::chrono::milliseconds(60'000);  // the first write is the full 4 MiB buffer
    // Keeps the stalled reply from being reported as a hung connection before the cancel arrives.
    tuning.read_limit = std::chrono::milliseconds(60'000);
    auto d = std::make_shared<Downloader>(client, std::vector<std::string>{srv.url()}, dir / "game", control->progress,
                                          4, 0, pool, tuning, 4);
    auto file = PartialFile::open(partial("f.bin"), true).value();
    DoneCounters done(std::vector<Segment>{{0, data.size(), 0}});
    const ManifestEntry entry = entry_for("f.bin", data);  // outlives the coroutine that refers to it
    auto fut = start(fetch_segment(*d, *control, entry, file, 0, data.size(), 0, done));
    // net_bytes counts what has arrived and done_bytes what has been written. Passing 4 MiB
    // received means the full buffer has been handed to the blocked pool.
    ASSERT_TRUE(test::wait_until([&] { return control->progress->net_bytes.load() > 4 * MiB; }))
        << control->progress->net_bytes.load();
    control->cancel();
    const bool ended = fut.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Opened before fut.get(), so that a fetch which does wait for its write still ends and fails
    // the expectation instead of hanging the test.
    gate.set_value();
    EXPECT_TRUE(ended);  // while the write could still not run
    auto r = fut.get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());
    EXPECT_EQ(done[0].load(), 0u);  // the write was never counted
    EXPECT_EQ(control->progress->done_bytes.load(), 0u);
    // The released write may still be running; joining here lets it finish while the file and the
    // other locals exist.
    pool.join();
}

TEST_F(Segments, AttemptFailuresAndTheirTexts) {
    const std::string data = pattern(8, 0, 5000);
    test::HttpServer srv;
    srv.route("/stall", [&](const ServerRequest& rq) {
        Reply r = test::bytes_reply(rq, data);
        r.stall_after = 1000;
        return r;
    });
    // The range starts where it was asked to but ends early. It is accepted at first and fails
    // only when the body stops at 1000 of 5000 bytes.
    srv.route("/short", [&](const ServerRequest&) {
        return Reply{.status = 206, .headers = {{"Content-Range", "bytes 0-999/5000"}}, .body = data.substr(0, 1000)};
    });
    // This range starts at 10 instead of 0, so it is refused from its header; writing it at 0
    // would shift every byte.
    srv.route("/elsewhere", [&](const ServerRequest&) {
        return Reply{.status = 206, .headers = {{"Content-Range", "bytes 10-4999/5000"}}, .body = data.substr(10)};
    });
    // A full body in answer to a request from byte 100, but with a header that announces range
    // support, in an unusual letter case. That fails the attempt without turning range_ok off.
    srv.route("/announces", [&](const ServerRequest&) {
        return Reply{.status = 200, .headers = {{"Accept-Ranges", "Bytes"}}, .body = data};
    });
    srv.route("/silent", [&](const ServerRequest&) { return Reply{.never_answer = true}; });
    srv.route("/gone", [&](const ServerRequest&) { return test::text_reply(404, "no"); });
    srv.route("/teapot", [&](const ServerRequest&) { return test::text_reply(599, "?"); });
    struct Case {
        const char* path;
        std::uint64_t start;
        std::string text;
    };
    const Case cases[] = {
        {"/stall", 0, "соединение зависло"},
        {"/silent", 0, "соединение зависло"},
        {"/short", 0, "получено 1000 из 5000 байт"},
        {"/elsewhere", 0, "сервер прислал другой диапазон: bytes 10-4999/5000"},
        {"/announces", 100, "сервер не поддерживает докачку (Range)"},
        {"/gone", 0, "HTTP 404 Not Found - " + srv.url("/gone")},
        {"/teapot", 0, "HTTP 599 <unknown status code> - " + srv.url("/teapot")},
    };
    auto tuning = testing::fast_tuning();
    // One attempt, so the error returned is that attempt's own and no back-off is waited.
    tuning.attempts = 1;
    for (const auto& c : cases) {
        auto d = downloader({srv.url()}, 4, 0, tuning);
        // Drops the leading slash, since an entry's path is relative to the mirror and the slash
        // is added when the address is built.
        ManifestEntry e = entry_for(std::string(c.path).substr(1), data);
        auto file = PartialFile::open(partial("t"), true).value();
        DoneCounters done(std::vector<Segment>{{c.start, 5000, 0}});
        auto r = run(fetch_segment(*d, *control, e, file, c.start, 5000, 0, done));
        ASSERT_FALSE(r.ok()) << c.path;
        ASSERT_TRUE(r.error().is<Error::Msg>()) << c.path << ": " << error_text(r.error());
        EXPECT_EQ(r.error().get<Error::Msg>()->text, c.text);
        // None of these failures may switch the whole job to single streams.
        EXPECT_TRUE(d->range_ok.load()) << c.path;
        // Every way of failing has to give back its connection: a permit kept on one path would
        // shrink the pool with each error.
        EXPECT_EQ(control->progress->connections.load(), 0u);
        EXPECT_EQ(d->connection_slots.available(), 4u);
    }
}

TEST_F(Segments, StatusRulesThatSucceed) {
    const std::string data = pattern(9, 0, 5000);
    test::HttpServer srv;
    srv.route("/done", [](const ServerRequest&) {
        return Reply{.status = 416, .headers = {{"Content-Range", "bytes */5000"}}};
    });
    srv.route_bytes("/whole", data, /*ignore_range=*/true);
    auto d = downloader({srv.url()});
    auto file = PartialFile::open(partial("t"), true).value();

    DoneCounters done(std::vector<Segment>{{0, 5000, 0}});
    ASSERT_TRUE(run(fetch_segment(*d, *control, entry_for("done", data), file, 0, 5000, 0, done)).ok());
    // A 416 whose total equals the expected size means there is nothing left to send, so the
    // segment becomes complete. The job's done_bytes stays at 0, because this run wrote nothing.
    EXPECT_EQ(done[0].load(), 5000u);
    EXPECT_EQ(control->progress->done_bytes.load(), 0u);

    // The whole body for the whole file from 0 is the file itself; range_ok turns false.
    DoneCounters whole(std::vector<Segment>{{0, 5000, 0}});
    ASSERT_TRUE(run(fetch_segment(*d, *control, entry_for("whole", data), file, 0, 5000, 0, whole)).ok());
    EXPECT_EQ(whole[0].load(), 5000u);
    // The file is correct, but the mirror has shown that it ignores ranges, so later files must
    // not be split.
    EXPECT_FALSE(d->range_ok.load());
    EXPECT_EQ(read_file(partial("t")), data);
    // The 416 reply had no body, so only the second fetch adds received bytes.
    EXPECT_EQ(control->progress->net_bytes.load(), 5000u);
}

TEST_F(Segments, RetryResumesAtTheLastCountedByte) {
    const std::string data = pattern(10, 0, 3 * MiB);
    test::HttpServer srv;
    srv.route("/f.bin", [&](const ServerRequest& rq) {
        Reply r = test::bytes_reply(rq, data);
        // Only the first request for this path is slowed and then stalls. 1.5 MiB at 2 MiB/s takes
        // about 0.75 s, which leaves time for some bytes to be written and counted before the read
        // limit ends the attempt.
        if (rq.path_number == 1) {
            r.throttle_bps = 2 * MiB;
            r.stall_after = 1536 * 1024;
        }
        return r;
    });
    auto [path, r] = run(download_file(downloader({srv.url()}), entry_for("f.bin", data), control,
                                       std::make_shared<PendingStamps>()));
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    const auto got = ranges(srv, "/f.bin");
    // 3 MiB is a single segment, so the two requests are the failed attempt and its continuation.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "bytes=0-" + std::to_string(data.size() - 1));
    const std::uint64_t resumed = range_start(got[1]);
    EXPECT_GT(resumed, 0u);            // what was written and counted stays done
    EXPECT_LE(resumed, 1536u * 1024);  // never beyond what arrived
    EXPECT_EQ(read_file(dir / "game" / "f.bin"), data);
    EXPECT_EQ(control->progress->done_bytes.load(), data.size());
}

TEST_F(Segments, PauseHoldsRequestsAndReadsAndCancelEndsIt) {
    const std::string data = pattern(11, 0, 4 * MiB);
    test::HttpServer srv;
    srv.route("/slow.bin", [&](const ServerRequest& rq) {
        Reply r = test::bytes_reply(rq, data);
        r.throttle_bps = 2 * MiB;
        return r;
    });
    srv.route_bytes("/f.bin", data);

    // Paused before the file starts: no request until resumed.
    control->set_paused(true);
    auto fut = start(download_file(downloader({srv.url()}), entry_for("f.bin", data), control,
                                   std::make_shared<PendingStamps>()));
    // Long enough for a request to have reached the server if the pause did not hold it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(srv.request_count(), 0u);
    control->set_paused(false);
    ASSERT_TRUE(fut.get().second.ok());
    EXPECT_EQ(srv.request_count(), 1u);

    // Paused mid-body: nothing more is read; a cancel while paused ends it without another request.
    control = new_job_progress();
    // Resets the request count, so that the final check sees only the second download.
    srv.clear_log();
    auto d = downloader({srv.url()});
    auto fut2 = start(download_file(d, entry_for("slow.bin", data), control, std::make_shared<PendingStamps>()));
    ASSERT_TRUE(test::wait_until([&] { return control->progress->net_bytes.load() >= 512 * 1024; }));
    control->set_paused(true);
    // Lets a read already in progress when the pause was set finish, so the sample below is
    // stable.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto net = control->progress->net_bytes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // longer than the read limit
    EXPECT_EQ(control->progress->net_bytes.load(), net);
    control->cancel();
    auto [path, r] = fut2.get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());
    // A pause that let the read limit run on would have ended the attempt and sent a second
    // request.
    EXPECT_EQ(srv.request_count(), 1u);
    EXPECT_EQ(control->progress->connections.load(), 0u);
}

TEST_F(Segments, ADroppedDownloadStopsEveryTaskBeforeItReturns) {
    const std::string data = pattern(13, 0, 20 * MiB);
    test::HttpServer srv;
    srv.route("/f.bin", [&](const ServerRequest& rq) {
        Reply r = test::bytes_reply(rq, data);
        r.throttle_bps = 4 * MiB;
        return r;
    });
    // The job drops a download in flight through Asio cancellation, as a task group does.
    asio::cancellation_signal drop;
    // Binding the slot makes the signal reach the coroutine directly, without the job's own cancel
    // flag being set.
    auto fut = asio::co_spawn(rt.executor(),
                              download_file(downloader({srv.url()}), entry_for("f.bin", data), control,
                                            std::make_shared<PendingStamps>()),
                              asio::bind_cancellation_slot(drop.slot(), asio::use_future));
    ASSERT_TRUE(test::wait_until([&] { return control->progress->done_bytes.load() >= MiB; }));
    // A cancellation signal is not thread-safe, so it is emitted on the executor that runs the
    // coroutine and not from the test's thread.
    asio::post(rt.executor(), [&] { drop.emit(asio::cancellation_type::terminal); });
    auto [path, r] = fut.get();
    ASSERT_FALSE(r.ok());
    // The drop comes back as an ordinary cancelled result; the future does not throw.
    EXPECT_TRUE(r.error().is_cancelled()) << error_text(r.error());
    EXPECT_EQ(control->progress->connections.load(), 0u);

    const fs::path part = dir / "game" / "f.bin.orvpart";
    // Snapshots taken as soon as the download has returned. A writer or checkpoint task still
    // alive would change one of them during the sleep below.
    const std::string side = read_file(sidecar_path(part));
    const std::string bytes = read_file(part);
    const auto counted = control->progress->done_bytes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // two checkpoint intervals and more
    EXPECT_EQ(read_file(sidecar_path(part)), side);
    EXPECT_EQ(read_file(part), bytes);
    EXPECT_EQ(control->progress->done_bytes.load(), counted);
    auto doc = parse_sidecar(side);
    ASSERT_TRUE(doc.ok());
    std::uint64_t sum = 0;
    for (const auto& s : doc->segments) sum += s.done;
    // The final sidecar matches the counter even after a drop, so the next run neither repeats nor
    // skips a byte.
    EXPECT_EQ(sum, counted);
    // every counted byte is on disk
    for (const auto& s : doc->segments) EXPECT_EQ(bytes.substr(s.start, s.done), data.substr(s.start, s.done));
}

TEST_F(Segments, SpeedLimitHoldsAcrossSixteenConnections) {
    // Eight files of two segments each share one limit; the precise figure is measured in bench/.
    const std::string data = pattern(12, 0, 8 * MiB);
    test::HttpServer srv;
    srv.fallback([&](const ServerRequest& rq) { return test::bytes_reply(rq, data); });
    const std::uint64_t limit = 16 * MiB;
    // All eight files go through this one downloader, which is what makes them share its limit and
    // its 16 connections.
    auto d = downloader({srv.url()}, 16, limit);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::future<std::pair<std::string, Result<void>>>> files;
    for (int i = 0; i < 8; ++i)
        files.push_back(start(download_file(d, entry_for("f" + std::to_string(i), data), control,
                                            std::make_shared<PendingStamps>())));
    std::uint64_t peak = 0;
    // Samples the open connections every 20 ms until the last file is ready; the loop after it
    // waits for the others.
    while (files.back().wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        peak = std::max(peak, control->progress->connections.load());
    for (auto& f : files) ASSERT_TRUE(f.get().second.ok());
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // never faster than the limit (the bucket may start with at most half a second filled)
    EXPECT_GE(secs, (8.0 * 8 * MiB / limit - 0.5) * 0.95);
    // Eight files of two segments fill all 16 permits: a lower peak would mean the limiter held
    // connections back, a higher one that the permits did not.
    EXPECT_EQ(peak, 16u);
    // Exactly the files' total, so no segment was fetched twice while waiting for the limiter.
    EXPECT_EQ(control->progress->net_bytes.load(), 8 * data.size());
}

}  // namespace
}  // namespace orv::download
