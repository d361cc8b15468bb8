// The local scan over a real install folder, the files the launcher is about to create, and the
// download order of the client executables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>


#include "core/checks.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "download/engine.hpp"
#include "download/hash.hpp"
#include "download/temp_dir.hpp"
#include "entries.hpp"
#include "install/scan.hpp"

namespace orv::install {
namespace {

namespace fs = std::filesystem;
using download::testing::sha256_hex;
using download::testing::write_file;

constexpr std::uint64_t kMiB = 1024 * 1024;

using testing::entry;

// Dereferences the result unchecked, so the file must already exist. The hash is stored as given
// and not computed here, which lets a test record one that doesn't match the content.
FileStamp stamp_of(const fs::path& p, const std::string& sha) {
    return *download::stamp_from_metadata(download::file_metadata(p), sha);
}

// Sets access and modification time to a whole second, so a stamp's milliseconds are exactly sec *
// 1000. The ASSERT leaves only this helper; the calling test runs on.
void set_mtime(const fs::path& p, std::int64_t sec) {
    struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// A file of `length` bytes whose first `written` bytes hold data and the rest is a hole.
void sparse_file(const fs::path& p, std::uint64_t length, std::uint64_t written) {
    fs::create_directories(p.parent_path());
    write_file(p, std::string(written, 'p'));
    // Growing the file adds the hole. `written` must not exceed `length`, or this would cut the
    // data instead.
    fs::resize_file(p, length);
}

// Counts what the scan hashes.
struct CountingHasher {
    std::mutex mu;
    // A multiset, so a file hashed twice counts as 2 and fails a check that expects 1.
    std::multiset<std::string> hashed;
    // The returned hasher keeps a pointer to this object, which must therefore outlive the scan.
    // Paths are noted relative to the root with forward slashes, before hashing, so a hash that
    // fails is counted too.
    Hasher get(const fs::path& root) {
        return [this, root](const fs::path& p, const std::function<bool()>& stop) {
            {
                // Held only for the insert: holding it during the hash would make parallel hashes
                // wait for each other.
                std::lock_guard lk(mu);
                hashed.insert(p.lexically_relative(root).generic_string());
            }
            return download::hash_file(p, stop);
        };
    }
};

// tmp comes before root because members are initialised in that order and root is built from
// tmp.path. The game folder lies one level down, so a test can also place files outside it.
struct Folder {
    orv::testing::TempDir tmp{"orv-scan"};
    fs::path root = tmp.path / "game";
    Folder() { fs::create_directories(root); }
    // Returns the hash of the data, ready for a stamp or a manifest entry.
    std::string put(const std::string& rel, const std::string& data) {
        write_file(root / rel, data);
        return sha256_hex(data);
    }
};

// Each block below sets up one kind of file and says whether the scan must list it for download
// and whether it may hash it. The loop at the end then runs the whole table as an update and as a
// repair.
TEST(LocalScan, OneTableOverARealFolder) {
    Folder f;
    InstallState state;
    std::vector<ManifestEntry> entries;
    // name → (listed, hashed in an update, hashed in a repair)
    std::map<std::string, std::tuple<bool, bool, bool>> expect;
    // The order of the calls is the manifest order that the fetch list is compared with. The
    // expectation is stored first because the entry, with its path, is moved away on the next
    // line.
    auto add = [&](ManifestEntry e, bool listed, bool hashed, bool hashed_in_repair) {
        expect[e.path] = {listed, hashed, hashed_in_repair};
        entries.push_back(std::move(e));
    };

    // Size, time and hash of the stamp all agree with disk and manifest, so an update trusts it
    // unread. A repair hashes it anyway.
    const std::string a = f.put("stamped.bin", "stamped content");
    state.files["stamped.bin"] = stamp_of(f.root / "stamped.bin", a);
    add(entry("stamped.bin", a, 15), false, false, true);

    const std::string b = f.put("touched.bin", "touched content");
    state.files["touched.bin"] = stamp_of(f.root / "touched.bin", b);
    // The time changes after the stamp was taken, so the stamp no longer vouches for the file. The
    // hash then proves the content right: verified, not fetched.
    set_mtime(f.root / "touched.bin", 1'600'000'000);
    add(entry("touched.bin", b, 15), false, true, true);

    const std::string c = f.put("manifest-changed.bin", "now the manifest's");
    // The stamp fits the file's size and time but holds another hash than the manifest, so only
    // reading the file can settle it.
    state.files["manifest-changed.bin"] = stamp_of(f.root / "manifest-changed.bin", std::string(64, '0'));
    add(entry("manifest-changed.bin", c, 18), false, true, true);

    const std::string d = f.put("Data/a.bin", "data a");
    // The stamp is stored under a backslash path while the manifest uses a slash. It is not found,
    // and the file is hashed as if it had no stamp.
    state.files["Data\\a.bin"] = stamp_of(f.root / "Data/a.bin", d);
    add(entry("Data/a.bin", d, 6), false, true, true);

    // Seven bytes, like the expected content, so the size check passes and only the hash shows the
    // damage.
    f.put("damaged.bin", "XXXXXXX");
    add(entry("damaged.bin", sha256_hex("content"), 7), true, true, true);
    std::string upper = f.put("upper.bin", "upper");
    // The manifest's hash is in upper case here. File hashes are compared without regard to case,
    // so the file still counts as right.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    add(entry("upper.bin", upper, 5), false, true, true);

    // 3 bytes on disk against 4 in the manifest: the size alone condemns it, so it is not hashed
    // even in a repair.
    f.put("short.bin", "abc");
    add(entry("short.bin", sha256_hex("abcd"), 4), true, false, false);

    add(entry("missing-written.bin", std::string(64, 'e'), 40 * kMiB), true, false, false);
    write_file(f.root / "missing-written.bin.orvpart", std::string(40 * kMiB, 'w'));
    // The partial file is 100 MiB long but holds 1 MiB of data. Counting its length would give 140
    // MiB to resume and break the upper bound below.
    add(entry("sub/missing-sparse.bin", std::string(64, 'f'), 100 * kMiB), true, false, false);
    sparse_file(f.root / "sub/missing-sparse.bin.orvpart", 100 * kMiB, kMiB);

    // Archives: present only through `extracted`, compared exactly.
    state.extracted = {"ABCDEF", "done"};
    // Differs from the recorded "ABCDEF" only in case and is listed, unlike upper.bin above, whose
    // case is ignored.
    add(entry("pack.zip", "abcdef", 1, true), true, false, false);
    add(entry("done.zip", "done", 1, true), false, false, false);
    // The archive lies on disk with the right content, yet it is not in `extracted`. It is listed
    // without being hashed.
    const std::string whole = f.put("whole.zip", "a whole archive an unpack left");
    add(entry("whole.zip", whole, 30, true), true, false, false);

    // Outside the folder: listed, never measured, never recorded as created.
    write_file(f.tmp.path / "evil.bin.orvpart", std::string(3 * kMiB, 'x'));
    // Its 3 MiB partial file would lift resume_bytes to about 44 MiB, past the bound of 42, if the
    // scan followed the path out of the folder.
    add(entry("../evil.bin", std::string(64, 'a'), 3), true, false, false);

    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "update");
        CountingHasher counter;
        auto job = new_job_progress();
        auto scan = scan_local_files_blocking({entries, f.root, state, repair, counter.get(f.root)}, *job);
        ASSERT_TRUE(scan.ok()) << error_text(scan.error());

        std::vector<std::string> fetched, want_fetched;
        for (const auto& e : scan->fetch) fetched.push_back(e.path);
        std::uint64_t want_bytes = 0, total = 0;
        for (const auto& e : entries) {
            total += e.size;
            auto [listed, hashed, hashed_in_repair] = expect[e.path];
            // The comma joins both actions into one statement, so the bytes too are added only for
            // listed entries.
            if (listed) want_fetched.push_back(e.path), want_bytes += e.size;
            // The hasher noted cleaned paths, so the lookup needs the same form. A path that can't
            // be cleaned, like ../evil.bin, is looked up as written.
            auto clean = sanitize_relative_path(e.path);
            const std::string rel = clean ? clean->generic_string() : e.path;
            EXPECT_EQ(counter.hashed.count(rel), (repair ? hashed_in_repair : hashed) ? 1u : 0u) << e.path;
        }
        EXPECT_EQ(fetched, want_fetched);
        EXPECT_EQ(scan->total_files, entries.size());
        EXPECT_EQ(scan->total_bytes, total);
        EXPECT_EQ(scan->fetch_files, want_fetched.size());
        EXPECT_EQ(scan->fetch_bytes, want_bytes);
        EXPECT_FALSE(scan->up_to_date);
        // 40 MiB written in full, plus what the file system holds of the sparse one.
        EXPECT_GE(scan->resume_bytes, 41 * kMiB);
        // 40 + 1 MiB is the data itself; the spare MiB leaves room for what the file system
        // allocates beyond it.
        EXPECT_LE(scan->resume_bytes, 42 * kMiB);
        // The scan publishes only the number of files to the job. Its byte total stays zero there,
        // although the result above carries one.
        EXPECT_EQ(job->progress->total_files.load(), entries.size());
        EXPECT_EQ(job->progress->done_files.load(), 0u);
        EXPECT_EQ(job->progress->total_bytes.load(), 0u);

        // Hashed and found right: stamped from the metadata that was checked.
        std::map<std::string, FileStamp> verified(scan->verified.begin(), scan->verified.end());
        // damaged.bin was hashed as well but did not match, so it gets no stamp. stamped.bin joins
        // only in a repair, as an update does not hash it.
        std::set<std::string> want_verified = {"touched.bin", "manifest-changed.bin", "Data/a.bin", "upper.bin"};
        if (repair) want_verified.insert("stamped.bin");
        std::set<std::string> got_verified;
        for (const auto& [p, st] : verified) got_verified.insert(p);
        EXPECT_EQ(got_verified, want_verified);
        // 1'600'000'000 seconds become 1'600'000'000'000 ms: the stamp carries the changed time,
        // not the one in the old state.
        EXPECT_EQ(verified["touched.bin"], (FileStamp{15, 1'600'000'000'000, b}));
        EXPECT_EQ(verified["upper.bin"].sha256, upper) << "the manifest's text as written";

        // Only files that don't exist yet count as created. damaged.bin and short.bin are already
        // there, and the archives and the path outside the folder are left out.
        const auto created = collect_missing_targets(scan->fetch, f.root);
        EXPECT_EQ(created, (std::vector<std::string>{"missing-written.bin", "sub/missing-sparse.bin"}));
    }
}

// The hasher cancels the job from inside the first stop check of a file. Each hash that had begun
// must end there, and the scan must report Cancelled rather than a list.
TEST(LocalScan, CancelStopsEveryHashWithinOneStep) {
    Folder f;
    std::vector<ManifestEntry> entries;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".bin";
        // A hole of 1 GiB costs hardly any disk space but takes 32 reads of 32 MiB, so a hash that
        // ignored the cancel would show many checks.
        sparse_file(f.root / name, 1024 * kMiB, 0);
        entries.push_back(entry(name, std::string(64, 'a'), 1024 * kMiB));
    }
    auto job = new_job_progress();
    std::mutex mu;
    std::map<std::string, int> checks;  // stop-callback calls per file: one per 32 MiB read
    Hasher hasher = [&](const fs::path& p, const std::function<bool()>& stop) {
        // Wraps the scan's own stop callback: count the check, cancel the job, then ask the scan,
        // which must now say stop.
        return download::hash_file(p, [&, name = p.filename().string()] {
            {
                std::lock_guard lk(mu);
                ++checks[name];
            }
            job->cancel();
            return stop();
        });
    };
    auto scan = scan_local_files_blocking({entries, f.root, {}, true, hasher}, *job);
    ASSERT_FALSE(scan.ok());
    EXPECT_TRUE(scan.error().is_cancelled());
    // Without this the loop below would pass on an empty map. Files whose hash never began are
    // simply absent from it.
    ASSERT_FALSE(checks.empty());
    for (const auto& [name, n] : checks) EXPECT_EQ(n, 1) << name << " read past the first 32 MiB after the cancel";

    // Cancelled before the scan: nothing is looked at, the result is still Cancelled.
    int calls = 0;
    // Uses the same job, which is still cancelled from the first scan. The hasher only counts its
    // calls.
    auto scan2 = scan_local_files_blocking(
        {entries, f.root, {}, true, [&](const fs::path&, const std::function<bool()>&) -> Result<std::optional<std::string>> {
             ++calls;
             return std::optional<std::string>{};
         }},
        *job);
    ASSERT_FALSE(scan2.ok());
    EXPECT_TRUE(scan2.error().is_cancelled());
    EXPECT_EQ(calls, 0);
}

TEST(LocalScan, TenThousandEntriesKeepManifestOrderOnTheBlockingPool) {
    Folder f;
    InstallState state;
    std::vector<ManifestEntry> entries;
    std::vector<std::string> want;
    for (int i = 0; i < 10'000; ++i) {
        // Folders cycle while file numbers fall: d0/f9999, d1/f9998, d2/f9997. The order is not
        // sorted, so a scan that sorted or returned results as they finish would be noticed.
        const std::string name = "d" + std::to_string(i % 17) + "/f" + std::to_string(9'999 - i);
        entries.push_back(entry(name, std::string(64, 'a'), 1));
        if (i % 3 == 0) {
            write_file(f.root / name, "x");
            // The stamp holds the manifest's hash, not that of "x". Hashing the file would list it
            // for download, so a matching result also proves the stamps were trusted.
            state.files[name] = stamp_of(f.root / name, std::string(64, 'a'));
        } else {
            want.push_back(name);
        }
    }
    asio::thread_pool pool(2);
    auto job = new_job_progress();
    ScanInput in{entries, f.root, state, false, default_hasher()};
    auto scan = orv::testing::run(scan_local_files(pool, std::move(in), job));
    ASSERT_TRUE(scan.ok()) << error_text(scan.error());
    std::vector<std::string> got;
    for (const auto& e : scan->fetch) got.push_back(e.path);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(scan->verified.empty());
}

TEST(LocalScan, UpToDateWhenEverythingIsPresent) {
    Folder f;
    InstallState state;
    const std::string a = f.put("a.bin", "a");
    state.files["a.bin"] = stamp_of(f.root / "a.bin", a);
    auto job = new_job_progress();
    auto scan = scan_local_files_blocking({{entry("a.bin", a, 1)}, f.root, state, false, default_hasher()}, *job);
    ASSERT_TRUE(scan.ok());
    EXPECT_TRUE(scan->up_to_date);
    EXPECT_EQ(scan->fetch_files, 0u);
    EXPECT_EQ(scan->resume_bytes, 0u);
}

// Marking adds to the recorded set and saves it. Paths are kept as given, backslashes included,
// and one marked twice stays single.
TEST(CreatedFiles, MarkedPathsAreSavedOnce) {
    orv::testing::TempDir tmp{"orv-created"};
    InstallStateStore store;
    store.dir = tmp.path;
    auto first = mark_created_files(store, "wow", {"a.bin", "b\\c.bin"});
    ASSERT_TRUE(first.ok());
    auto again = mark_created_files(store, "wow", {"a.bin"});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->created, (std::unordered_set<std::string>{"a.bin", "b\\c.bin"}));
    // A second store object starts with an empty cache, so this load has to come from the file.
    InstallStateStore next_run;
    next_run.dir = tmp.path;
    EXPECT_EQ(load_install_state(next_run, "wow").created, again->created);
    ASSERT_TRUE(mark_created_files(store, "tbc", {}).ok());
    EXPECT_TRUE(fs::exists(tmp.path / "tbc.json")) << "saved also without paths";

    // A folder under the temporary file's name keeps the save from opening it, which must surface
    // as an Io error.
    fs::create_directory(tmp.path / "wow.json.tmp");
    auto failed = mark_created_files(store, "wow", {"d.bin"});
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is<Error::Io>());
}

// Names are matched in normalised form: backslashes become slashes, leading slashes go and ASCII
// letters turn lower case. Inner "." parts and double slashes stay, and so does the capital in
// "Ärger".
TEST(DownloadOrder, ExecutablesGoLast) {
    const std::vector<std::pair<std::string, std::string>> norm = {
        {R"(\Bin\Emf.EXE)", "bin/emf.exe"}, {"//a/./B//c", "a/./b//c"}, {"Ärger.EXE", "Ärger.exe"}, {"///", ""}, {"", ""}};
    for (const auto& [in, out] : norm) EXPECT_EQ(normalize_manifest_path(in), out) << in;

    std::vector<ManifestEntry> fetch = {entry("Data/big.bin", "", 9), entry("emf-64.EXE", "", 5),
                                        entry("bin\\emf.exe", "", 4), entry("readme.txt", "", 1),
                                        entry("/Emf-64.exe", "", 5)};
    auto names = [](const std::vector<ManifestEntry>& v) {
        std::vector<std::string> out;
        for (const auto& e : v) out.push_back(e.path);
        return out;
    };
    // bin\emf.exe and \Bin\Emf.EXE both become bin/emf.exe and match. Both lists keep the
    // manifest's order, and two entries for the same executable both go last.
    auto [other, exes] = order_executables_last(fetch, catalog::Executables{R"(\Bin\Emf.EXE)", "Emf-64.exe"});
    EXPECT_EQ(names(other), (std::vector<std::string>{"Data/big.bin", "readme.txt"}));
    EXPECT_EQ(names(exes), (std::vector<std::string>{"emf-64.EXE", "bin\\emf.exe", "/Emf-64.exe"}));
    auto [all, none] = order_executables_last(fetch, catalog::Executables{"", ""});
    EXPECT_EQ(names(all), names(fetch));
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace orv::install
