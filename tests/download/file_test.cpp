// A manifest entry end to end: verification, piece repair, discard, placing, stamps, archives.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <cerrno>

#include "download/hash.hpp"
#include "download/sidecar.hpp"
#include "engine_fixture.hpp"
#include "platform/file_faults.hpp"
#include "support/zip_writer.hpp"

namespace orv::download {
namespace {

namespace fs = std::filesystem;
using testing::EngineTest;
using testing::pattern;
using testing::read_file;
using testing::sha256_hex;
using testing::write_file;
using test::Reply;
using test::ServerRequest;

constexpr std::uint64_t KiB = 1024;

// An entry with piece digests of `good`, chunk size `chunk`.
ManifestEntry pieced(const std::string& path, const std::string& good, std::uint64_t chunk) {
    ManifestEntry e;
    e.path = path;
    e.size = good.size();
    e.sha256 = sha256_hex(good);
    e.chunk_size = chunk;
    // substr shortens the last piece by itself: 656,360 bytes in pieces of 65,536 give ten full
    // digests and one over the last 1,000 bytes. `chunk` must not be zero, or the loop would never
    // advance.
    for (std::uint64_t off = 0; off < good.size(); off += chunk) e.chunks.push_back(sha256_hex(good.substr(off, chunk)));
    return e;
}

// XOR with a nonzero value is sure to change the byte, while the length stays the same, so only a
// digest can reveal the damage. Offsets must lie within the string, and one listed twice would
// cancel itself out.
std::string damage(std::string s, std::initializer_list<std::size_t> at) {
    for (std::size_t i : at) s[i] = static_cast<char>(s[i] ^ 0x55);
    return s;
}

class FileDownload : public EngineTest {
protected:
    // Without a downloader given, each call makes a new one for the single mirror. It takes its
    // progress from `control`, so a test that swaps `control` must do so before the downloader is
    // built. Stamps and progress otherwise add up over the fetches of one test.
    std::pair<std::string, Result<void>> fetch(const ManifestEntry& e, std::shared_ptr<Downloader> d = nullptr) {
        if (!d) d = downloader({srv.url()});
        return run(download_file(d, e, control, stamps));
    }
    fs::path game(const std::string& rel) { return dir / "game" / rel; }

    test::HttpServer srv;
    std::shared_ptr<PendingStamps> stamps = std::make_shared<PendingStamps>();
};

TEST_F(FileDownload, PlacesTheFileWithItsStampReplacingAnOldOne) {
    const std::string data = pattern(1, 0, 300 * KiB);
    srv.route_bytes("/Data/enUS/a%20b.bin", data);
    ManifestEntry e = testing::EngineTest::entry_for("Data\\enUS/a b.bin", data);
    e.key = "Data/enUS/a b.bin";  // a backslash would be encoded in the address
    // Upper case in the manifest must still match the computed digest.
    for (auto& ch : e.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    write_file(game("Data/enUS/a b.bin"), "old contents");
    auto [path, r] = fetch(e);
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    // The path comes back in the manifest's spelling, backslash included, although the file lies
    // under forward slashes. The stamps use the same spelling as their key.
    EXPECT_EQ(path, "Data\\enUS/a b.bin");
    EXPECT_EQ(read_file(game("Data/enUS/a b.bin")), data);
    // Neither the partial nor its sidecar may outlive a placed file.
    EXPECT_FALSE(fs::exists(game("Data/enUS/a b.bin.orvpart")));
    EXPECT_FALSE(fs::exists(game("Data/enUS/a b.bin.orvpart.idx")));
    const auto files = stamps->files();
    ASSERT_EQ(files.count(e.path), 1u);
    EXPECT_EQ(files.at(e.path).size, data.size());
    EXPECT_EQ(files.at(e.path).sha256, e.sha256);  // as the manifest wrote it
    const auto mtime = fs::last_write_time(game("Data/enUS/a b.bin"));
    // The file clock may count from its own epoch, so the time is converted to system time before
    // it is compared in whole milliseconds.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
    EXPECT_EQ(files.at(e.path).mtime_ms, static_cast<std::uint64_t>(ms));
    EXPECT_EQ(control->progress->done_files.load(), 1u);
    EXPECT_TRUE(stamps->extracted().empty());
}

TEST_F(FileDownload, EmptyEntryNeedsNoRequest) {
    ManifestEntry e = testing::EngineTest::entry_for("empty/none.txt", "");
    auto [path, r] = fetch(e);
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    // A size of zero is settled locally: the folder and the empty file are created and stamped
    // without asking the server.
    EXPECT_EQ(srv.request_count(), 0u);
    EXPECT_EQ(fs::file_size(game("empty/none.txt")), 0u);
    EXPECT_EQ(stamps->files().at("empty/none.txt").size, 0u);
}

TEST_F(FileDownload, RefusedPathsCreateNothing) {
    using namespace std::literals;
    // A NUL would end the name for the operating system: "..\0" is "..", "x.bin\0.txt" is "x.bin".
    for (const std::string& p : {"a/../b"s, "../x"s, "/./\\"s, ""s, "C:/x"s, "a/b:c"s, "..\0/..\0/escaped.txt"s,
                                 "Data/x.bin\0.txt"s}) {
        // The path has to be refused before anything is requested or created. The checks after the
        // loop cover all the cases together, down to the "game" folder not existing.
        ManifestEntry e = testing::EngineTest::entry_for(p, "x");
        auto [path, r] = fetch(e);
        ASSERT_FALSE(r.ok()) << p;
        ASSERT_TRUE(r.error().is<Error::Msg>()) << p;
        // The refused path is repeated as given, with its NUL if it has one.
        EXPECT_EQ(r.error().get<Error::Msg>()->text, "недопустимый путь: " + p);
    }
    EXPECT_EQ(srv.request_count(), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(FileDownload, TwoDamagedPiecesAreFetchedAgainAlone) {
    const std::uint64_t chunk = 64 * KiB;
    const std::string good = pattern(2, 0, 10 * chunk + 1000);
    // The damaged offsets fall in pieces 1 and 7, counted from zero.
    const std::string bad = damage(good, {chunk + 5, 7 * chunk + 9});
    // the first answer is damaged; later ones are right
    srv.route("/f.bin", [&](const ServerRequest& rq) { return test::bytes_reply(rq, rq.path_number == 1 ? bad : good); });
    const auto e = pieced("f.bin", good, chunk);
    ASSERT_EQ(e.chunks.size(), 11u);
    auto [path, r] = fetch(e);
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    EXPECT_EQ(read_file(game("f.bin")), good);
    const auto got = ranges(srv, "/f.bin");
    // Piece 1 spans 65536 to 131071 and piece 7 spans 458752 to 524287, both ends included. After
    // the first full answer these two are the only further requests, in this order.
    EXPECT_EQ(got, (std::vector<std::string>{"bytes=0-" + std::to_string(good.size() - 1),
                                             "bytes=65536-131071", "bytes=458752-524287"}));
    // Pieces fetched a second time must not push the count past the file's size.
    EXPECT_EQ(control->progress->done_bytes.load(), good.size());
    EXPECT_EQ(control->progress->done_files.load(), 1u);
}

TEST_F(FileDownload, StillWrongAfterRepairIsDiscardedWithoutASecondRound) {
    const std::uint64_t chunk = 64 * KiB;
    const std::string good = pattern(3, 0, 4 * chunk);
    const std::string bad = damage(good, {3 * chunk + 1});
    // Every answer carries the same damage, so the repair of piece 3 cannot succeed.
    srv.route_bytes("/f.bin", bad);
    const auto e = pieced("f.bin", good, chunk);
    auto [path, r] = fetch(e);
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().is<Error::Checksum>());
    EXPECT_EQ(r.error().get<Error::Checksum>()->path, "f.bin");
    EXPECT_EQ(srv.request_count(), 2u);  // the file, then its one damaged piece once
    EXPECT_FALSE(fs::exists(game("f.bin.orvpart")));
    EXPECT_FALSE(fs::exists(game("f.bin.orvpart.idx")));
    EXPECT_FALSE(fs::exists(game("f.bin")));
    // The bytes counted while downloading are taken back when the file is discarded.
    EXPECT_EQ(control->progress->done_bytes.load(), 0u);
    EXPECT_TRUE(stamps->files().empty());
}

TEST_F(FileDownload, WrongFileWithoutUsablePiecesIsDiscardedAtOnce) {
    const std::uint64_t chunk = 64 * KiB;
    const std::string good = pattern(4, 0, 3 * chunk);
    const std::string bad = damage(good, {10});
    srv.route_bytes("/f.bin", bad);
    struct Case {
        const char* what;
        ManifestEntry entry;
    };
    // The entries below cannot point to the damage. One has no digests, one has two where three
    // pieces need three, one has a digest that is too short, and one has digests that all match
    // the bad bytes. None justifies a repair request.
    ManifestEntry none = testing::EngineTest::entry_for("f.bin", good);
    ManifestEntry short_list = pieced("f.bin", good, chunk);
    short_list.chunks.pop_back();
    ManifestEntry bad_digest = pieced("f.bin", good, chunk);
    bad_digest.chunks[1].pop_back();
    // every piece matches while the whole digest does not: one check, then discard
    ManifestEntry pieces_match = pieced("f.bin", bad, chunk);
    pieces_match.sha256 = sha256_hex(good);
    for (const Case& c : {Case{"no pieces", none}, Case{"one digest missing", short_list},
                          Case{"63-character digest", bad_digest}, Case{"pieces all match", pieces_match}}) {
        // The server is shared by the cases, so its log is emptied for the count of one request to
        // hold in each.
        srv.clear_log();
        auto [path, r] = fetch(c.entry);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_TRUE(r.error().is<Error::Checksum>()) << c.what;
        EXPECT_EQ(srv.request_count(), 1u) << c.what;
        EXPECT_FALSE(fs::exists(game("f.bin.orvpart"))) << c.what;
    }
}

TEST_F(FileDownload, ArchiveIsUnpackedBesideItselfAndDeleted) {
    const std::string text = pattern(5, 0, 100000);
    const std::string zip = orv::test::make_zip({{"Interface/", "", 0}, {"Interface/a.txt", text, 8},
                                               {"b.bin", text, 93}});
    srv.route_bytes("/Data/pack.zip", zip);
    ManifestEntry e = testing::EngineTest::entry_for("Data/pack.zip", zip);
    e.archive = true;
    // Set beforehand so that the later check can show the phase is Downloading again once
    // unpacking is over.
    set_progress_phase(*control->progress, ProgressPhase::Downloading);
    auto [path, r] = fetch(e);
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    // Entries unpack relative to the archive's own folder, hence Data/Interface and not Interface.
    EXPECT_EQ(read_file(game("Data/Interface/a.txt")), text);
    EXPECT_EQ(read_file(game("Data/b.bin")), text);
    EXPECT_FALSE(fs::exists(game("Data/pack.zip")));
    // Unpacked archives are remembered by digest. Together with the stamp below this records the
    // entry as done although the zip itself has been deleted.
    EXPECT_EQ(stamps->extracted(), std::set<std::string>{e.sha256});
    EXPECT_EQ(stamps->files().at("Data/pack.zip").size, zip.size());
    EXPECT_EQ(current_phase(*control->progress), ProgressPhase::Downloading);
    EXPECT_EQ(update_speed(*control->progress).detail, "Распаковка Data/pack.zip");

    // A hostile archive fails the entry and stays in place; nothing lands outside its folder.
    const std::string evil = orv::test::make_zip({{"ok.txt", "1", 0}, {"../../escape.txt", "x", 0}});
    // The bytes match their digest, so the download succeeds and the zip is placed; the failure
    // comes from unpacking alone. That is why the zip is still there afterwards.
    srv.route_bytes("/Data/evil.zip", evil);
    ManifestEntry ev = testing::EngineTest::entry_for("Data/evil.zip", evil);
    ev.archive = true;
    auto [p2, r2] = fetch(ev);
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().get<Error::Msg>()->text, "небезопасный путь в архиве: ../../escape.txt");
    EXPECT_TRUE(fs::exists(game("Data/evil.zip")));
    // From game/Data, "../../" leads to the test folder itself. The next check covers a stop one
    // level short of that.
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir / "game" / "escape.txt"));
    EXPECT_EQ(stamps->extracted().size(), 1u);
}

TEST_F(FileDownload, CancelDuringAWholeFileHashStopsWithin32MiB) {
    // Larger than 32 MiB, so a check made at that interval comes before the end of the file.
    const std::string big(40u * 1024 * 1024, 'h');
    write_file(dir / "big", big);
    auto d = downloader({srv.url()});
    control->cancel();
    auto r = run(hash_file_limited(*d, *control, dir / "big"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());
    // Both slots must be free again; a permit lost on cancel would leave fewer for later hashes.
    EXPECT_EQ(d->hash_slots.available(), 2u);  // the permit came back

    // The new control carries no cancel, so the same downloader can now hash the file to its end.
    control = new_job_progress();
    auto ok = run(hash_file_limited(*d, *control, dir / "big"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, sha256_hex(big));
}

TEST_F(FileDownload, CancelFromAnotherThreadStopsAWholeFileHash) {
    write_file(dir / "sparse", "");
    // 64 GiB by size only: extending the file leaves a hole that reads as zeros and, where the
    // file system supports sparse files, takes up next to no space.
    fs::resize_file(dir / "sparse", 64ull << 30);  // far more than can be hashed before the cancel
    auto d = downloader({srv.url()});
    auto fut = std::async(std::launch::async, [&] { return run(hash_file_limited(*d, *control, dir / "sparse")); });
    std::thread canceller([&] {
        // Gives the hash time to get going, so that the cancel arrives in the middle of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        control->cancel();
    });
    auto r = fut.get();
    // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread
    // still joinable would end the process.
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());
    EXPECT_EQ(d->hash_slots.available(), 2u);
}

TEST_F(FileDownload, CancelWhilePausedEndsTheFileWithoutARequest) {
    srv.route_bytes("/f.bin", "abc");
    // Paused before the start, so the download has to wait before its first request.
    control->set_paused(true);
    auto fut = start(download_file(downloader({srv.url()}), testing::EngineTest::entry_for("f.bin", "abc"), control,
                                   stamps));
    // Time for the download to reach that wait. The cancel must then end it, since nobody lifts
    // the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    control->cancel();
    auto [path, r] = fut.get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());
    EXPECT_EQ(srv.request_count(), 0u);
}

// Bytes asked for by "bytes=a-b" headers.
std::uint64_t requested_bytes(const std::vector<std::string>& ranges) {
    std::uint64_t sum = 0;
    for (const auto& r : ranges) {
        const auto dash = r.find('-');
        // "bytes=" is six characters long and both ends are inclusive, hence the + 1:
        // "bytes=65536-131071" counts as 65,536. Both ends must be present, because stoull throws
        // on an empty text.
        sum += std::stoull(r.substr(dash + 1)) - std::stoull(r.substr(6, dash - 6)) + 1;
    }
    return sum;
}

TEST_F(FileDownload, FullDiskKeepsAConsistentPartialThatTheNextRunResumes) {
    const std::string data = pattern(7, 0, 10 * 1024 * KiB);  // two segments
    srv.route_bytes("/big.bin", data);
    const ManifestEntry e = testing::EngineTest::entry_for("big.bin", data);
    DownloadTuning tuning = testing::fast_tuning();
    // Small writes spread the 10 MiB over many calls, so the disk can fill up partway through.
    tuning.write_buffer = 64 * KiB;
    {
        // Lives only in this block, so the second run below writes without faults.
        platform::FileFaults faults;
        faults.add({.op = platform::FileOp::Write, .path_contains = "big.bin.orvpart", .error = ENOSPC, .times = -1,
                    .after = 20, .at_end = true});
        auto [path, r] = fetch(e, downloader({srv.url()}, 8, 0, tuning));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(user_message(r.error()), "На диске закончилось место. Освободите место или выберите другую папку.");
        EXPECT_GT(faults.hits(), 0u);
    }

    // What the sidecar counts as done is on disk in the partial.
    const fs::path partial = game("big.bin.orvpart");
    const std::string on_disk = read_file(partial);
    // The partial already has its full length although part of it was never written. Its size
    // therefore says nothing about progress; only the sidecar does.
    ASSERT_EQ(on_disk.size(), data.size());
    auto doc = parse_sidecar(read_file(sidecar_path(partial)));
    ASSERT_TRUE(doc.ok());
    ASSERT_TRUE(sidecar_acceptable(*doc, data.size()));
    std::uint64_t saved = 0;
    for (const auto& seg : doc->segments) {
        // `done` counts bytes from the segment's start. Claiming one byte too many would leave a
        // gap that a resumed run never fills.
        EXPECT_EQ(on_disk.substr(seg.start, seg.done), data.substr(seg.start, seg.done)) << seg.start;
        saved += seg.done;
    }
    EXPECT_GT(saved, 0u);
    EXPECT_LT(saved, data.size());
    EXPECT_FALSE(fs::exists(game("big.bin")));

    // A later run with room fetches only the rest.
    srv.clear_log();
    control = new_job_progress();
    auto [path, r] = fetch(e, downloader({srv.url()}, 8, 0, tuning));
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    EXPECT_EQ(read_file(game("big.bin")), data);
    // The second run asks for exactly what was not saved: had 1,310,720 bytes been credited,
    // 9,175,040 of the 10,485,760 would be requested. More would mean saved data was thrown away,
    // less a hole in the file.
    EXPECT_EQ(requested_bytes(ranges(srv, "/big.bin")), data.size() - saved);
}

TEST_F(FileDownload, AFailedRunFlushesItsPartialBeforeTheLastSidecarSave) {
    using platform::FileOp;
    const std::string data = pattern(9, 0, 10 * 1024 * KiB);  // two segments
    // the second segment never comes: the run fails with the first one written
    srv.route("/f.bin", [&](const ServerRequest& rq) {
        // Only ranges that start at byte 0 are served, so the first segment completes while the
        // others keep getting 503 and the run as a whole fails.
        if (rq.range() && rq.range()->rfind("bytes=0-", 0) != 0) return test::text_reply(503, "busy");
        return test::bytes_reply(rq, data);
    });
    const ManifestEntry e = testing::EngineTest::entry_for("f.bin", data);
    const fs::path idx = sidecar_path(game("f.bin.orvpart"));
    {
        platform::FileFaults faults;
        // The bytes are written but flushing them reports an error, so they may be missing after a
        // power loss.
        faults.fail(FileOp::Flush, "f.bin.orvpart", EIO, -1);
        auto [path, r] = fetch(e);
        ASSERT_FALSE(r.ok());
        EXPECT_GE(faults.hits(), 1u);
        // bytes that may not have reached the disk are never credited
        EXPECT_FALSE(fs::exists(idx));
    }
    control = new_job_progress();
    auto [path, r] = fetch(e);
    // The server still refuses the second segment, so this run fails as well. The difference is
    // that the flush now works and the sidecar may be saved.
    ASSERT_FALSE(r.ok());
    auto doc = parse_sidecar(read_file(idx));
    ASSERT_TRUE(doc.ok());
    // Segment 0 starts at byte 0, so `done` equal to `end` means it is credited in full.
    EXPECT_EQ(doc->segments.at(0).done, doc->segments.at(0).end);
}

}  // namespace
}  // namespace orv::download
