#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_faults.hpp"
#include "support/temp_dir.hpp"
#include "support/casc_reader.hpp"
#include "tact/casc.hpp"

namespace orv::tact {
namespace {

namespace fs = std::filesystem;

class CascStoreTest : public ::testing::Test {
protected:
    static std::string slurp(const fs::path& p) { return testing::slurp(p); }
    void put(const std::string& name, const std::string& bytes) {
        fs::create_directories(dir_);
        testing::spit(dir_ / name, bytes);
    }
    // A sparse data file of the given length.
    void sparse(const std::string& name, std::uint64_t len) {
        fs::create_directories(dir_);
        int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(len)), 0);
        ::close(fd);
    }
    CascStore open() {
        auto s = open_casc_storage(dir_);
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : error_text(s.error()));
        return std::move(s).value();
    }

    testing::TempDir root_{"orv-casc"};
    fs::path dir_ = root_.path / "Data" / "data";
};

Key16 key(std::uint8_t seed) {
    Key16 k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + 1);
    return k;
}

std::string blob(std::size_t n, char fill) { return std::string(n, fill); }

using Located = std::map<Key16, int>;

TEST_F(CascStoreTest, NewStoreCreatesFirstDataFile) {
    CascStore s = open();
    EXPECT_TRUE(fs::exists(dir_ / "data.000"));
    EXPECT_EQ(s.offset, 0u);
    EXPECT_EQ(s.data_number, 0u);
    EXPECT_TRUE(s.entries.empty());
}

TEST_F(CascStoreTest, AppendsAtTheEndOfTheLastConsecutiveDataFile) {
    struct Case {
        std::vector<std::pair<std::string, std::size_t>> files;
        std::uint16_t number;
        std::uint64_t offset;
    };
    const Case cases[] = {
        {{{"data.000", 100}, {"data.001", 7}}, 1, 7},
        {{{"data.000", 100}}, 0, 100},
        {{{"data.001", 9}}, 1, 9},
        {{{"data.000", 5}, {"data.002", 9}}, 0, 5},  // a gap ends the run
    };
    for (const auto& t : cases) {
        fs::remove_all(dir_);
        for (const auto& [name, len] : t.files) put(name, blob(len, 'x'));
        CascStore s = open();
        EXPECT_EQ(s.data_number, t.number);
        EXPECT_EQ(s.offset, t.offset);
        ASSERT_TRUE(append_blob(s, key(1), as_bytes("BLTE")).ok());
        EXPECT_EQ(fs::file_size(dir_ / casc_data_file_name(t.number)), t.offset + 34);
    }
}

TEST_F(CascStoreTest, RecordHeaderIsReversedKeyLengthAndZeros) {
    CascStore s = open();
    Key16 k{};
    for (std::size_t i = 0; i < 16; ++i) k[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_TRUE(append_blob(s, k, as_bytes("BLTEdata")).ok());
    const std::string expected = std::string("\x10\x0f\x0e\x0d\x0c\x0b\x0a\x09\x08\x07\x06\x05\x04\x03\x02\x01", 16) +
                                 std::string("\x26\x00\x00\x00", 4) + std::string(10, '\0') + "BLTEdata";
    EXPECT_EQ(slurp(dir_ / "data.000"), expected);
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].key, k);
    EXPECT_EQ(s.entries[0].offset, 0u);
    EXPECT_EQ(s.entries[0].size, 38u);
    EXPECT_EQ(s.offset, 38u);
}

TEST_F(CascStoreTest, SamePrefixIsNotWrittenTwice) {
    CascStore s = open();
    Key16 a = key(3), b = key(3);
    b[15] ^= 0xff;  // differs only past the prefix
    ASSERT_TRUE(append_blob(s, a, as_bytes("one")).ok());
    ASSERT_TRUE(append_blob(s, b, as_bytes("two")).ok());
    EXPECT_EQ(fs::file_size(dir_ / "data.000"), 33u);
    EXPECT_EQ(s.entries.size(), 1u);
}

TEST_F(CascStoreTest, WrittenStoreReadsBackThroughTheClientLayout) {
    {
        CascStore s = open();
        for (std::uint8_t i = 0; i < 40; ++i) ASSERT_TRUE(append_blob(s, key(i), as_bytes(blob(i + 1u, 'a' + i % 26))).ok());
        ASSERT_TRUE(write_casc_indexes(s).ok());
        EXPECT_FALSE(s.data_file.is_open());
    }
    for (int b = 0; b < 16; ++b) EXPECT_TRUE(fs::exists(dir_ / casc_index_file_name(b)));
    auto n = testing::count_casc_entries(dir_);
    ASSERT_TRUE(n.ok()) << error_text(n.error());
    EXPECT_EQ(*n, 40u);
    for (std::uint8_t i = 0; i < 40; ++i) {
        auto r = testing::read_casc_record(dir_, key(i));
        ASSERT_TRUE(r.ok()) << error_text(r.error());
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->blob, blob(i + 1u, 'a' + i % 26));
    }
    // Reopened, the entries come back from the index files.
    CascStore again = open();
    EXPECT_EQ(again.entries.size(), 40u);
    EXPECT_TRUE(again.holds(key(7)));
    EXPECT_EQ(again.offset, fs::file_size(dir_ / "data.000"));
}

TEST_F(CascStoreTest, BadIndexFilesAreSkippedAndRewrittenValid) {
    put("data.000", blob(1000, 'd'));
    const Key16 good = key(9);
    const int good_bucket = casc_bucket(good);
    put(casc_index_file_name(good_bucket), build_casc_index_file(good_bucket, {{good, 100, 50, 0}}));

    std::string base = build_casc_index_file(0, {{key(1), 0, 40, 0}});
    std::string v6 = base, wide = base;
    v6[8] = 6;      // version
    wide[14] = 16;  // key width
    struct Bad {
        std::string bytes;
        int bucket;
    };
    std::vector<Bad> bad = {{base.substr(0, 39), 0}, {v6, 0}, {wide, 0}};
    int next = 0;
    for (auto& b : bad) {
        while (next == good_bucket) ++next;
        b.bucket = next++;
        put(casc_index_file_name(b.bucket), b.bytes);
    }

    CascStore s = open();
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_TRUE(s.holds(good));
    EXPECT_FALSE(s.holds(key(1)));
    ASSERT_TRUE(write_casc_indexes(s).ok());
    for (const auto& b : bad) {
        EXPECT_EQ(fs::file_size(dir_ / casc_index_file_name(b.bucket)), 40u);
        EXPECT_TRUE(testing::read_casc_bucket(dir_, b.bucket).ok());
    }
    auto listed = testing::read_casc_bucket(dir_, good_bucket);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].offset, 100u);
}

TEST_F(CascStoreTest, IndexReadingRules) {
    put("data.000", blob(4000, 'd'));
    put("data.001", blob(4000, 'd'));
    const Key16 k = key(4);
    const int b = casc_bucket(k);
    // Listed first by name: its location wins over the later file's.
    put("0x_first.idx", build_casc_index_file(b, {{k, 10, 40, 0}}));
    put("0y_second.idx", build_casc_index_file(b, {{k, 20, 40, 1}}));
    // An entry block of 40 bytes: two entries, the last 4 bytes ignored.
    std::string odd = build_casc_index_file(0, {{key(20), 30, 40, 0}, {key(21), 80, 40, 0}});
    odd += "\x01\x02\x03\x04";
    odd[32] = 40;
    put("zz.idx", odd);
    put(".idx", build_casc_index_file(0, {{key(30), 0, 40, 0}}));    // no extension
    put("k.IDX", build_casc_index_file(0, {{key(31), 0, 40, 0}}));   // not lower case

    CascStore s = open();
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.entries[0].offset, 10u);
    EXPECT_EQ(s.entries[0].data_number, 0u);
    EXPECT_TRUE(s.holds(key(20)));
    EXPECT_TRUE(s.holds(key(21)));
    EXPECT_FALSE(s.holds(key(30)));
    EXPECT_FALSE(s.holds(key(31)));
    // Entries read from a file keep only the prefix.
    EXPECT_EQ(s.entries[0].key[9], 0);
}

TEST_F(CascStoreTest, EntriesWithoutTheirDataAreDropped) {
    put("data.000", blob(100, 'd'));
    const Key16 inside = key(1), past = key(2), exact = key(3), missing = key(4);
    std::vector<CascIndexEntry> all = {{inside, 0, 60, 0}, {past, 60, 41, 0}, {exact, 60, 40, 0}, {missing, 0, 40, 3}};
    std::map<int, std::vector<CascIndexEntry>> by_bucket;
    for (const auto& e : all) by_bucket[casc_bucket(e.key)].push_back(e);
    for (auto& [b, entries] : by_bucket) put(casc_index_file_name(b), build_casc_index_file(b, entries));

    CascStore s = open();
    EXPECT_TRUE(s.holds(inside));
    EXPECT_TRUE(s.holds(exact));
    EXPECT_FALSE(s.holds(past));
    EXPECT_FALSE(s.holds(missing));
}

TEST_F(CascStoreTest, RolloverAtExactlyOneGibibyte) {
    struct Case {
        std::size_t blob_len;
        std::uint16_t number;
        std::uint32_t offset;
    };
    const std::uint64_t start = kCascDataFileLimit - 30 - 10;
    const Case cases[] = {{10, 0, static_cast<std::uint32_t>(start)}, {11, 1, 0}};
    for (const auto& t : cases) {
        fs::remove_all(dir_);
        sparse("data.000", start);
        CascStore s = open();
        ASSERT_TRUE(append_blob(s, key(1), as_bytes(blob(t.blob_len, 'r'))).ok());
        ASSERT_EQ(s.entries.size(), 1u);
        EXPECT_EQ(s.entries[0].data_number, t.number) << t.blob_len;
        EXPECT_EQ(s.entries[0].offset, t.offset) << t.blob_len;
        EXPECT_LE(fs::file_size(dir_ / "data.000"), kCascDataFileLimit);
        ASSERT_TRUE(write_casc_indexes(s).ok());
        auto r = testing::read_casc_record(dir_, key(1));
        ASSERT_TRUE(r.ok()) << error_text(r.error());
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->blob, blob(t.blob_len, 'r'));
    }
}

TEST_F(CascStoreTest, RolloverSkipsDataFilesThatAreAlreadyFull) {
    sparse("data.000", kCascDataFileLimit - 35);
    CascStore s = open();
    // Appears after opening, nearly full: the record must not cross 1 GiB there either.
    sparse("data.001", kCascDataFileLimit - 20);
    ASSERT_TRUE(append_blob(s, key(1), as_bytes(blob(10, 'z'))).ok());
    EXPECT_EQ(s.entries[0].data_number, 2u);
    EXPECT_EQ(s.entries[0].offset, 0u);
    EXPECT_EQ(fs::file_size(dir_ / "data.001"), kCascDataFileLimit - 20);
    EXPECT_EQ(fs::file_size(dir_ / "data.002"), 40u);
}

TEST_F(CascStoreTest, RefusesPastTheLastDataNumber) {
    for (int i = 0; i < kCascMaxDataNumber; ++i) put(casc_data_file_name(static_cast<std::uint16_t>(i)), "");
    sparse("data.1023", kCascDataFileLimit - 35);
    CascStore s = open();
    ASSERT_EQ(s.data_number, 1023u);
    ASSERT_TRUE(append_blob(s, key(1), as_bytes("x")).ok());  // 31 bytes still fit
    auto r = append_blob(s, key(2), as_bytes("xxxxxx"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_message(r.error()), "CASC: достигнут предел числа data-файлов");
    EXPECT_FALSE(fs::exists(dir_ / "data.1024"));
}

TEST_F(CascStoreTest, ABlobFitsAnEmptyDataFileUpToItsLastByte) {
    ASSERT_EQ(kCascMaxBlob, 0x3FFFFFE2u);  // its record ends exactly at 1 GiB
    struct Case {
        std::uint64_t len;
        bool fits;
    };
    for (const Case c : {Case{kCascMaxBlob + 1, false}, Case{kCascMaxBlob, true}}) {
        fs::remove_all(dir_);
        CascStore s = open();
        void* mem = ::mmap(nullptr, c.len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        // A blob that fits is stopped at its first write, so the test writes no gibibyte.
        platform::FileFaults faults;
        faults.fail(platform::FileOp::Write, "data.000", ENOSPC);
        auto r = append_blob(s, key(1), Bytes(static_cast<const std::uint8_t*>(mem), c.len));
        ::munmap(mem, c.len);
        ASSERT_FALSE(r.ok()) << c.len;
        EXPECT_EQ(r.error().is<Error::Io>(), c.fits) << c.len << " " << error_text(r.error());
        if (!c.fits) {
            EXPECT_EQ(user_message(r.error()), "CASC: блоб не помещается в data-файл");
        }
        EXPECT_EQ(faults.hits(), c.fits ? 1u : 0u) << c.len;
        EXPECT_EQ(fs::file_size(dir_ / "data.000"), 0u) << c.len;
        EXPECT_FALSE(fs::exists(dir_ / "data.001")) << c.len;  // no rollover for a record that fits
    }
}

TEST_F(CascStoreTest, AFailedAppendLeavesNoHalfRecordBehind) {
    using platform::FileOp;
    struct Case {
        const char* name;
        int writes_before;    // the header goes first, then the blob
        bool truncate_fails;  // the cut fails too: the file is closed and reopened at its real end
    };
    const Case cases[] = {{"header", 0, false}, {"blob", 1, false}, {"blob, cut fails", 1, true}};
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        CascStore s = open();
        ASSERT_TRUE(append_blob(s, key(1), as_bytes("first")).ok()) << c.name;
        const std::uint64_t good = fs::file_size(dir_ / "data.000");
        {
            platform::FileFaults faults;
            faults.add({.op = FileOp::Write, .path_contains = "data.000", .error = ENOSPC, .after = c.writes_before});
            if (c.truncate_fails) faults.fail(FileOp::Truncate, "data.000", EIO);
            auto r = append_blob(s, key(2), as_bytes(blob(5000, 'z')));
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(user_message(r.error()), "На диске закончилось место. Освободите место или выберите другую папку.")
                << c.name;
        }
        EXPECT_FALSE(s.holds(key(2))) << c.name;
        EXPECT_EQ(s.entries.size(), 1u) << c.name;
        if (!c.truncate_fails) {
            EXPECT_EQ(fs::file_size(dir_ / "data.000"), good) << c.name;
            EXPECT_EQ(s.offset, good) << c.name;
        }

        // With room again the blob goes in, and every record reads back.
        ASSERT_TRUE(append_blob(s, key(2), as_bytes(blob(5000, 'z'))).ok()) << c.name;
        EXPECT_EQ(s.offset, fs::file_size(dir_ / "data.000")) << c.name;
        ASSERT_TRUE(write_casc_indexes(s).ok()) << c.name;
        for (auto [k, want] : {std::pair{key(1), std::string("first")}, std::pair{key(2), blob(5000, 'z')}}) {
            auto rec = testing::read_casc_record(dir_, k);
            ASSERT_TRUE(rec.ok() && rec->has_value()) << c.name;
            EXPECT_EQ((*rec)->blob, want) << c.name;
        }
    }
}

TEST_F(CascStoreTest, FailedIndexWriteKeepsThePreviousFile) {
    {
        CascStore s = open();
        ASSERT_TRUE(append_blob(s, key(1), as_bytes("first")).ok());
        ASSERT_TRUE(write_casc_indexes(s).ok());
    }
    const int b = casc_bucket(key(1));
    const std::string before = slurp(dir_ / casc_index_file_name(b));
    fs::create_directories(dir_ / (casc_index_file_name(b) + ".tmp"));  // the sibling cannot be opened

    CascStore s = open();
    ASSERT_TRUE(append_blob(s, key(2), as_bytes("second")).ok());
    auto r = write_casc_indexes(s);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<Error::Io>());
    EXPECT_EQ(slurp(dir_ / casc_index_file_name(b)), before);
}

TEST_F(CascStoreTest, ResumeAfterAKillRefetchesOnlyWhatTheIndexesDoNotList) {
    std::vector<DownloadEntry> manifest;
    Located located;
    for (std::uint8_t i = 0; i < 6; ++i) {
        manifest.push_back({key(i), 100u + i});
        located[key(i)] = 0;
    }
    manifest.push_back({key(50), 7});  // no CDN location

    {  // first run: two blobs listed, then two appended and the process killed before the indexes
        CascStore s = open();
        ASSERT_TRUE(append_blob(s, key(0), as_bytes("zero")).ok());
        ASSERT_TRUE(append_blob(s, key(1), as_bytes("one")).ok());
        ASSERT_TRUE(write_casc_indexes(s).ok());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto t = open_casc_storage(dir_);
            if (t.ok() && append_blob(*t, key(2), as_bytes("two")).ok() && append_blob(*t, key(3), as_bytes("three")).ok())
                ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_EQ(fs::file_size(dir_ / "data.000"), 34u + 33 + 33 + 35);

    CascStore s = open();
    JobProgress p;
    MissingBlobs m = collect_missing_blobs(manifest, located, s, p);
    EXPECT_EQ(m.absent, 1u);
    EXPECT_EQ(m.skipped, 2u);
    EXPECT_EQ(p.done_files.load(), 2u);
    EXPECT_EQ(p.done_bytes.load(), 100u + 101u);
    EXPECT_EQ(m.missing, (std::vector<Key16>{key(2), key(3), key(4), key(5)}));

    for (const auto& k : m.missing) ASSERT_TRUE(append_blob(s, k, as_bytes("again")).ok());
    ASSERT_TRUE(write_casc_indexes(s).ok());
    auto n = testing::count_casc_entries(dir_);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 6u);
    auto r = testing::read_casc_record(dir_, key(3));
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ((*r)->blob, "again");
    auto first = testing::read_casc_record(dir_, key(0));
    ASSERT_TRUE(first.ok() && first->has_value());
    EXPECT_EQ((*first)->blob, "zero");
}

TEST_F(CascStoreTest, IndexPointingPastLostDataIsFetchedAgain) {
    {
        CascStore s = open();
        ASSERT_TRUE(append_blob(s, key(0), as_bytes("kept")).ok());
        ASSERT_TRUE(append_blob(s, key(1), as_bytes("lost")).ok());
        ASSERT_TRUE(write_casc_indexes(s).ok());
    }
    // The data file lost its tail (power cut before it reached the disk).
    fs::resize_file(dir_ / "data.000", 34 + 10);
    CascStore s = open();
    std::vector<DownloadEntry> manifest = {{key(0), 4}, {key(1), 4}};
    Located located = {{key(0), 0}, {key(1), 0}};
    JobProgress p;
    MissingBlobs m = collect_missing_blobs(manifest, located, s, p);
    EXPECT_EQ(m.missing, std::vector<Key16>{key(1)});
    ASSERT_TRUE(append_blob(s, key(1), as_bytes("back")).ok());
    ASSERT_TRUE(write_casc_indexes(s).ok());
    auto r = testing::read_casc_record(dir_, key(1));
    ASSERT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "" : error_text(r.error()));
    EXPECT_EQ((*r)->blob, "back");
    EXPECT_EQ((*r)->offset, 44u);
}

}  // namespace
}  // namespace orv::tact
