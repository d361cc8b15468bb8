// The install state store: file names, the file form written and read, the cache, flushes, rebasing.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "install/scan.hpp"
#include "install/state.hpp"
#include "download/engine.hpp"
#include "platform/file_faults.hpp"

namespace orv::install {
namespace {

namespace fs = std::filesystem;
using orv::testing::slurp;
using orv::testing::spit;
using orv::testing::TempDir;

// The store writes straight into the temporary folder, so file() finds a state file by its bare
// name. tmp is declared first and so destroyed last, after the store that uses it.
struct Store {
    TempDir tmp{"orv-state"};
    InstallStateStore store;
    Store() { store.dir = tmp.path; }
    fs::path file(const std::string& name) const { return tmp.path / name; }
};

// Only computes paths; /data/state need not exist. A space becomes an underscore, so "a b" and
// "a_b" share one file, while case keeps "EmF Classic" and "emf classic" apart. A name with
// nothing left but underscores, or with no usable letters, falls back to game.json.
TEST(InstallState, FileNamesKeepCaseAndShareSanitisedNames) {
    const fs::path dir = "/data/state";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"EmF-Classic", "EmF-Classic.json"}, {"EmF Classic", "EmF_Classic.json"}, {"emf classic", "emf_classic.json"},
        {"a b", "a_b.json"},                 {"a_b", "a_b.json"},                 {"   ", "game.json"},
        {"", "game.json"},                   {"__", "game.json"},                 {"ид", "game.json"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(install_state_path(dir, id), dir / name) << '"' << id << '"';
}

TEST(InstallState, FreshStateIsOneCompactLine) {
    Store s;
    ASSERT_TRUE(save_install_state(s.store, "EmF Classic", InstallState{}).ok());
    // Pins the key order and that default values are written out too, with no spaces or line
    // breaks.
    EXPECT_EQ(slurp(s.file("EmF_Classic.json")),
              R"({"install_path":"","version":"","files":{},"extracted":[],"installed":false,"created":[]})");
    // The state is written to this sibling first; after a good save it must be gone.
    EXPECT_FALSE(fs::exists(s.file("EmF_Classic.json.tmp")));
}

// Holds what a round trip could spoil: a backslash path, a path with a space, hashes in mixed case
// and a time of zero. It has two files, a number that a later test adds to its own count.
InstallState sample() {
    InstallState st;
    st.install_path = "/games/Emf Classic";
    st.version = "3.3.5a";
    st.files["Data\\common.MPQ"] = {1234, 1700000000123, "ABCDEF"};
    st.files["Wow.exe"] = {5, 0, "00ff"};
    st.extracted = {"AA11", "bb22"};
    st.installed = true;
    st.created = {"Wow.exe", "Data\\common.MPQ"};
    return st;
}

TEST(InstallState, SavedStateLoadsBackInANewRun) {
    Store s;
    ASSERT_TRUE(save_install_state(s.store, "wow", sample()).ok());
    const std::string line = slurp(s.file("wow.json"));
    // "Emf" is three letters long, so the space inside the path stands at offset 3. An earlier
    // space or line break would mean the output is not compact.
    EXPECT_EQ(line.find_first_of(" \n"), line.find("Emf Classic") + 3) << "only the path's own space: " << line;
    // In a raw string both backslashes are literal: this is the JSON escape of the single one in
    // the path.
    EXPECT_NE(line.find(R"("Data\\common.MPQ":{"size":1234,"mtime_ms":1700000000123,"sha256":"ABCDEF"})"),
              std::string::npos)
        << line;
    // Loading through the first store would only return its cached copy. A new store has to read
    // the file.
    InstallStateStore next_run;
    next_run.dir = s.store.dir;
    EXPECT_EQ(load_install_state(next_run, "wow"), sample());
}

// Lists what the reader accepts and refuses. `fresh` marks text that must fail to parse, after
// which a load starts from an empty state.
TEST(InstallState, ReaderTable) {
    struct Case {
        std::string name, text;
        bool fresh;
    };
    const std::string stamp = R"({"size":1,"mtime_ms":2,"sha256":"ab"})";
    // Unknown keys are skipped and missing state keys get defaults, but a known key given twice, a
    // wrong type or text after the value is refused. Arrays are read by position: a state may be
    // short but not too long, while a stamp needs all three values.
    const std::vector<Case> cases = {
        {"installed as text", R"({"installed":"true"})", true},
        {"stamp without mtime_ms", R"({"files":{"a":{"size":1,"sha256":"ab"}}})", true},
        {"empty file", "", true},
        {"text after the object", R"({"version":"1"} x)", true},
        {"second object", R"({"version":"1"}{})", true},
        {"key twice", R"({"version":"1","version":"2"})", true},
        {"stamp key twice", R"({"files":{"a":{"size":1,"size":1,"mtime_ms":2,"sha256":"ab"}}})", true},
        {"negative size", R"({"files":{"a":{"size":-1,"mtime_ms":2,"sha256":"ab"}}})", true},
        {"size with a fraction", R"({"files":{"a":{"size":1.0,"mtime_ms":2,"sha256":"ab"}}})", true},
        {"size with an exponent", R"({"files":{"a":{"size":1e2,"mtime_ms":2,"sha256":"ab"}}})", true},
        {"null version", R"({"version":null})", true},
        {"not an object", R"("state")", true},
        {"seven positional values", R"(["/g","1",{},[],true,[],1])", true},
        {"stamp of two values", R"({"files":{"a":[1,2]}})", true},
        {"extra keys", R"(  {"version":"1","mine":{"x":[1]},"files":{"a":{"size":1,"mtime_ms":2,"sha256":"ab","k":0}}} )", false},
        {"created and extracted missing", R"({"install_path":"/g","version":"1","files":{"a":)" + stamp + R"(},"installed":true})", false},
        {"positional state and stamp", R"(["/g","1",{"a":[1,2,"ab"]},["d"],true,["a"]])", false},
        {"short positional state", R"(["/g","1"])", false},
    };
    for (const auto& c : cases) {
        auto r = read_install_state(c.text);
        // The error is asked for only on the failing branch, since a good result has none to
        // print.
        EXPECT_EQ(!r.ok(), c.fresh) << c.name << (r.ok() ? "" : ": " + error_text(r.error()));
    }
    // By position a state is install_path, version, files, extracted, installed, created, and a
    // stamp is size, mtime_ms, sha256.
    auto full = read_install_state(R"(["/g","1",{"a":[1,2,"ab"]},["d"],true,["a"]])");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->install_path, "/g");
    EXPECT_EQ(full->files.at("a"), (FileStamp{1, 2, "ab"}));
    EXPECT_TRUE(full->extracted.contains("d"));
    EXPECT_TRUE(full->installed);
    EXPECT_TRUE(full->created.contains("a"));

    // Paths inside `files` are data, not fixed keys, so a repeated one is no error. The pair also
    // shows that the object and array forms of a stamp can be mixed.
    auto twice = read_install_state(R"({"files":{"a":{"size":1,"mtime_ms":2,"sha256":"old"},"a":[3,4,"new"]}})");
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice->files.at("a"), (FileStamp{3, 4, "new"})) << "a path twice: the later stamp";
}

TEST(InstallState, BadFileLoadsFreshOnceAndIsLeftAlone) {
    Store s;
    // `installed` must be a boolean. The text "yes" makes the whole file unreadable, and the load
    // answers with an empty state instead of an error.
    spit(s.file("wow.json"), R"({"installed":"yes"})");
    EXPECT_EQ(load_install_state(s.store, "wow"), InstallState{});
    spit(s.file("wow.json"), R"({"installed":true})");
    EXPECT_EQ(load_install_state(s.store, "wow"), InstallState{}) << "the fresh state stays cached for the run";
    // Neither load wrote the fresh state back over the file.
    EXPECT_EQ(slurp(s.file("wow.json")), R"({"installed":true})");
}

// The cache takes the new state before the file work can fail, so the run carries on with it. Each
// block below breaks the save at another point: opening the temporary file, renaming it, a missing
// folder, and text that JSON cannot hold.
TEST(InstallState, FailedSaveKeepsTheNewStateInTheCache) {
    Store s;
    ASSERT_TRUE(save_install_state(s.store, "wow", InstallState{}).ok());
    fs::create_directory(s.file("wow.json.tmp"));  // the sibling cannot be opened for writing
    auto r = save_install_state(s.store, "wow", sample());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<Error::Io>()) << debug_string(r.error());
    // The cache holds the new state although the disk still has the old one, as the next line
    // checks.
    EXPECT_EQ(load_install_state(s.store, "wow"), sample());
    EXPECT_EQ(slurp(s.file("wow.json")).find("3.3.5a"), std::string::npos) << "the old file is unchanged";

    {
        platform::FileFaults faults;
        faults.fail(platform::FileOp::Rename, "wow.json", EIO);
        // With the blocking folder gone, the temporary file can be written and the save gets as
        // far as the rename, where the fault waits.
        fs::remove(s.file("wow.json.tmp"));
        InstallState other = sample();
        // A version that differs from the cached sample, so the check below can tell that this
        // failed save reached the cache as well.
        other.version = "renamed";
        auto rn = save_install_state(s.store, "wow", other);
        ASSERT_FALSE(rn.ok());
        EXPECT_TRUE(rn.error().is<Error::Io>());
        EXPECT_EQ(load_install_state(s.store, "wow"), other);
    }
    // A state folder that disappeared is not made again.
    InstallStateStore gone;
    gone.dir = s.tmp.path / "gone";
    EXPECT_FALSE(save_install_state(gone, "wow", sample()).ok());
    EXPECT_FALSE(fs::exists(gone.dir));

    InstallState bad;
    // The byte 0xFF never occurs in valid UTF-8, so the path can't be put into JSON. The error is
    // of the Json kind, not Io, and the state is cached all the same.
    bad.install_path = std::string("/games/\xff");
    auto j = save_install_state(s.store, "tbc", bad);
    ASSERT_FALSE(j.ok());
    EXPECT_TRUE(j.error().is<Error::Json>());
    EXPECT_EQ(load_install_state(s.store, "tbc"), bad);
}

// With nothing pending a flush must neither read nor write. With stamps pending it loads the
// state, merges them in, saves it and leaves the pending set empty.
TEST(InstallState, FlushMovesPendingStampsAndDoesNoFileWorkWhenEmpty) {
    Store s;
    download::PendingStamps pending;
    flush_install_progress(s.store, "wow", pending, s.tmp.path);
    EXPECT_FALSE(fs::exists(s.file("wow.json")));
    // A file that would load as something else proves the flush never read it either.
    spit(s.file("wow.json"), R"({"version":"on disk"})");
    flush_install_progress(s.store, "wow", pending, s.tmp.path);
    EXPECT_EQ(slurp(s.file("wow.json")), R"({"version":"on disk"})");

    pending.insert_file("a.bin", {1, 2, "AB"});
    pending.insert_extracted("CD");
    flush_install_progress(s.store, "wow", pending, s.tmp.path);
    EXPECT_TRUE(pending.empty());
    InstallStateStore next_run;
    next_run.dir = s.store.dir;
    auto st = load_install_state(next_run, "wow");
    // The version written by hand survives, so the flush merged into the file's state. Had one of
    // the empty flushes loaded a state while the file was missing, its cached copy would have
    // replaced this version.
    EXPECT_EQ(st.version, "on disk");
    EXPECT_EQ(st.files.at("a.bin"), (FileStamp{1, 2, "AB"}));
    EXPECT_TRUE(st.extracted.contains("CD"));
}

// A scan trusts a saved stamp without reading the file: none is saved before the files are on the disk.
TEST(InstallState, FlushSavesNothingUntilTheFileSystemIsSynced) {
    Store s;
    const fs::path root = s.tmp.path / "game";
    fs::create_directories(root);
    download::PendingStamps pending;
    pending.insert_file("a.bin", {1, 2, "AB"});
    pending.insert_extracted("CD");
    {
        platform::FileFaults faults;
        // Makes the sync of the game folder fail, which must stop the flush before it saves the
        // state.
        faults.fail(platform::FileOp::Flush, "game", EIO, 1);
        flush_install_progress(s.store, "wow", pending, root);
        // Proves that the sync was really tried. Otherwise the missing file below could come from
        // a flush that did nothing.
        EXPECT_EQ(faults.hits(), 1u);
    }
    EXPECT_FALSE(fs::exists(s.file("wow.json")));
    // a stamp that came meanwhile is newer than the one taken back
    pending.insert_file("a.bin", {1, 3, "AB"});
    EXPECT_EQ(pending.files().at("a.bin"), (FileStamp{1, 3, "AB"}));
    // "CD" was inserted only before the failed flush, so finding it here shows that the flush put
    // back what it had taken.
    EXPECT_TRUE(pending.extracted().contains("CD"));

    // The fault ended with its scope, so this sync succeeds and the stamps are saved, with time 3
    // and not the older 2.
    flush_install_progress(s.store, "wow", pending, root);
    EXPECT_TRUE(pending.empty());
    InstallStateStore next_run;
    next_run.dir = s.store.dir;
    auto st = load_install_state(next_run, "wow");
    EXPECT_EQ(st.files.at("a.bin"), (FileStamp{1, 3, "AB"}));
    EXPECT_TRUE(st.extracted.contains("CD"));
}

// Paths are compared as text, without asking the disk, so Windows and Unix forms can be tested
// side by side. When the folder is the same, the state stays as it is; otherwise everything
// recorded about the old folder is dropped.
TEST(InstallState, RebaseKeepsOnlyTheSameFolder) {
    struct Case {
        std::string stored, folder;
        bool kept;
    };
    // Slash direction, repeated or trailing slashes and inner "." parts don't matter, nor does the
    // case of the drive letter. The case of all other parts does, server names included. ".." is
    // not resolved, so x\..\Client is another folder, and a leading "." counts: ./games is not
    // games.
    const std::vector<Case> cases = {
        {R"(D:\Games\Client)", "d:/Games/Client/", true},
        {R"(D:\Games\Client)", R"(D:\games\client)", false},
        {R"(D:\Games\Client)", R"(D:\\Games\\\Client\\)", true},
        {R"(D:\Games\Client)", R"(D:\Games\.\Client\.)", true},
        {R"(D:\Games\Client)", R"(D:\Games\x\..\Client)", false},
        {R"(D:\Games\Client)", R"(E:\Games\Client)", false},
        {R"(D:\Games\Client)", R"(\Games\Client)", false},
        {R"(D:\Games\Client)", R"(D:Games\Client)", false},
        {R"(\\server\share\games)", "//server/share/games/", true},
        {R"(\\server\share\games)", R"(\\SERVER\share\games)", false},
        {"/home/p/Games", "/home/p//Games/", true},
        {"/home/p/Games", "/home/p/./Games", true},
        {"/home/p/Games", "home/p/Games", false},
        {"./games", "./games/", true},
        {"./games", "games", false},
        {"", "", false},
        {"", "/games", false},
    };
    for (const auto& c : cases) {
        InstallState st = sample();
        st.install_path = c.stored;
        rebase_install_state(st, c.folder);
        if (c.kept) {
            EXPECT_EQ(st.version, "3.3.5a") << c.stored << " vs " << c.folder;
            // The stored spelling stays; it is not replaced by the new way of writing the same
            // folder.
            EXPECT_EQ(st.install_path, c.stored);
        } else {
            // Only the new folder is set, so version, files, extracted, installed and created must
            // all be back at their defaults.
            InstallState fresh;
            fresh.install_path = c.folder;
            EXPECT_EQ(st, fresh) << c.stored << " vs " << c.folder;
        }
    }
}

// One thread adds stamps while another flushes them, two more save under ids that share a file,
// and a reader parses the state file all the while. No stamp may be lost, and no read may see a
// half-written file.
TEST(InstallState, FlushesRacingTheEngineAndSharedFileSavesLoseNothing) {
    Store s;
    auto pending = std::make_shared<download::PendingStamps>();
    constexpr int kFiles = 3000;
    std::atomic<bool> done{false};
    std::thread engine([&] {
        for (int i = 0; i < kFiles; ++i) {
            pending->insert_file(fmt::format("f{}", i), {static_cast<std::uint64_t>(i), 1, "ab"});
            // Marks 0, 7, 14 and so on up to 2996, which makes 429 of the 3000.
            if (i % 7 == 0) pending->insert_extracted(fmt::format("d{}", i));
        }
        // Set after the last insert. The ticker may leave its loop with stamps still pending,
        // which is why a final flush follows the joins.
        done = true;
    });
    std::thread ticker([&] {
        while (!done) flush_install_progress(s.store, "wow", *pending, s.tmp.path);
    });
    // "a b" and "a_b" share a_b.json: their saves must take turns, and every read must parse.
    std::atomic<int> unreadable{0};
    std::vector<std::thread> sharers;
    for (const char* id : {"a b", "a_b"})
        sharers.emplace_back([&, id] {
            // Each thread keeps its own state and only adds to it, so its last save holds all 200
            // paths, whichever thread comes last.
            InstallState st = sample();
            st.version = id;
            for (int i = 0; i < 200; ++i) {
                st.files[fmt::format("x{}", i)] = {1, 1, "ab"};
                EXPECT_TRUE(save_install_state(s.store, id, st).ok());
                // The other thread may be replacing the file at this moment. The read must still
                // find a whole state, either the old or the new one.
                if (!read_install_state(slurp(s.file("a_b.json"))).ok()) ++unreadable;
            }
        });
    std::thread reader([&] {
        while (!done)
            if (fs::exists(s.file("wow.json")) && !read_install_state(slurp(s.file("wow.json"))).ok()) ++unreadable;
    });
    // The ticker and the reader loop until the engine sets `done`, so they can end only after it
    // has finished.
    engine.join();
    ticker.join();
    reader.join();
    for (auto& t : sharers) t.join();
    flush_install_progress(s.store, "wow", *pending, s.tmp.path);  // the job's final flush

    EXPECT_EQ(unreadable, 0);
    InstallStateStore next_run;
    next_run.dir = s.store.dir;
    auto st = load_install_state(next_run, "wow");
    EXPECT_EQ(st.files.size(), static_cast<std::size_t>(kFiles));
    // Rounds 3000 / 7 up: 3006 / 7 is 429 in whole numbers, matching the multiples of 7 from 0 on.
    EXPECT_EQ(st.extracted.size(), static_cast<std::size_t>((kFiles + 6) / 7));
    auto shared = load_install_state(next_run, "a_b");
    // 200 added paths and the sample's two make 202. Fewer would mean that the last save was not
    // written whole.
    EXPECT_EQ(shared.files.size(), 200u + sample().files.size());
    EXPECT_FALSE(fs::exists(s.file("a_b.json.tmp")));
}

// The plan records created files while the ticker flushes stamps: neither save may drop the other's.
TEST(InstallState, CreatedFilesAndFlushedStampsRacingLoseNothing) {
    Store s;
    auto pending = std::make_shared<download::PendingStamps>();
    constexpr int kRounds = 300;
    // Flushes after each insert, so 300 separate saves meet those of the other thread and nothing
    // is left pending at the end.
    std::thread ticker([&] {
        for (int i = 0; i < kRounds; ++i) {
            pending->insert_file(fmt::format("f{}", i), {1, 1, "ab"});
            flush_install_progress(s.store, "wow", *pending, s.tmp.path);
        }
    });
    // Marking loads, changes and saves the whole state. If a flush could slip in between, the
    // later save would write back a copy without the other's change.
    std::thread plan([&] {
        for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(mark_created_files(s.store, "wow", {fmt::format("c{}", i)}).ok());
    });
    ticker.join();
    plan.join();
    InstallStateStore next_run;
    next_run.dir = s.store.dir;
    auto st = load_install_state(next_run, "wow");
    // Each thread added 300 entries of its own kind, so a lower count on either side means that a
    // save overwrote the other's work.
    EXPECT_EQ(st.files.size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(st.created.size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace orv::install

namespace orv::install {
namespace {

// The client is ours only while the launcher's stamp of a file it created still matches the executable.
TEST(IsClientOurs, StampOfACreatedExecutableStillMatching) {
    testing::TempDir tmp{"orv-ours"};
    InstallStateStore store;
    store.dir = tmp.path / "state";
    fs::create_directories(store.dir);
    auto root = tmp.path / "game";
    fs::create_directories(root / "bin");
    testing::spit(root / "bin" / "Client.exe", "MZ client");
    catalog::Game game;
    game.id = "duskfall";
    game.executable.x64 = "bin/Client.exe";
    SharedSettings settings;
    // "ab" is not the file's real hash. The first case still expects a match, so the check
    // compares size and time and does not read the executable.
    auto stamp = *download::stamp_from_metadata(download::file_metadata(root / "bin" / "Client.exe"), "ab");

    // Each case starts from a state that passes and spoils one thing, so a wrong answer points to
    // a single condition.
    struct Case {
        const char* name;
        std::function<void(InstallState&)> change;
        bool ours;
    } cases[] = {
        {"stamped and created", [](InstallState&) {}, true},
        {"not created", [](InstallState& s) { s.created.clear(); s.created.insert("other.dat"); }, false},
        {"size differs", [](InstallState& s) { s.files["bin/Client.exe"].size += 1; }, false},
        {"touched since", [](InstallState& s) { s.files["bin/Client.exe"].mtime_ms += 1; }, false},
        {"state of another folder", [&](InstallState& s) { s.install_path = tmp.path / "elsewhere"; }, false},
        {"path leaves the folder", [](InstallState& s) {
             // Copied before clear(), which destroys the stored stamp. The new path leads to the
             // very same file, stamp and created entry included, but by way of the parent folder,
             // and that must not count.
             auto st = s.files["bin/Client.exe"];
             s.files.clear();
             s.files["../game/bin/Client.exe"] = st;
             s.created = {"../game/bin/Client.exe"};
         }, false},
    };
    // Has to run before the next line: without an install path in the settings there is no folder
    // to check.
    EXPECT_FALSE(is_client_ours(store, settings, game)) << "no folder recorded";
    settings.value.install_paths["duskfall"] = root;
    for (const auto& c : cases) {
        InstallState s;
        // Appending an empty part adds a trailing slash, so the state spells the folder
        // differently from the settings and must still match it.
        s.install_path = root / "";
        s.files["bin/Client.exe"] = stamp;
        s.created = {"bin/Client.exe"};
        c.change(s);
        // Saving through the same store also replaces its cached state, so the check below sees
        // this case and not the one before.
        ASSERT_TRUE(save_install_state(store, "duskfall", s).ok());
        EXPECT_EQ(is_client_ours(store, settings, game), c.ours) << c.name;
    }
}

}  // namespace
}  // namespace orv::install
