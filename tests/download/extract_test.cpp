/*
 * Builds zip archives, mostly in memory, unpacks them into temporary folders and compares the
 * files on disk with the expected names and contents. Most tests go the same way: make_zip gives
 * the bytes, write_file stores them, extract unpacks them, and tree reads the result back as a
 * map. Failures are told apart by kind: Msg for an unsafe name, Zip for a refused or malformed
 * archive, Io for bad data and file errors. Entries are handled in archive order, so several tests
 * expect those before a failing one to stay. Two tests also need bsdtar, and one of them python3,
 * on the machine.
 */
#include "download/extract.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace orv::download {
namespace {

namespace fs = std::filesystem;
using orv::test::make_zip;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using orv::test::ZipItem;

// Every regular file under `root`, relative name to contents.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    // Folder links are not entered, by the iterator's default. Empty folders leave no trace in the
    // map, so tests that care about them check separately.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // is_regular_file looks through links, so a link to a file is listed with its target's
        // contents. That is why the link tests also ask is_symlink.
        if (it->is_regular_file()) out[fs::relative(it->path(), root).generic_string()] = read_file(it->path());
    }
    return out;
}

// Passes an empty cancel check; the cancel test calls extract_archive itself.
Result<void> extract(const fs::path& zip, const fs::path& into) { return extract_archive(zip, into, {}); }

std::string big_text() {
    std::string s;
    // These lines come to 1,468,890 bytes, enough to make the decoders deliver their output in
    // many blocks.
    for (int i = 0; i < 40000; ++i) s += "line " + std::to_string(i) + " of some compressible text\n";
    return s + testing::pattern(7, 0, 300000);  // incompressible tail past a 256 KiB block
}

// Unpacks the same archive with bsdtar into its own folder and compares the two trees, giving a
// second opinion independent of make_zip's idea of the format. The paths are put in single quotes
// for the shell, so they must not contain one. Only files and contents are compared, not empty
// folders.
void expect_same_as_bsdtar(const fs::path& zip, const fs::path& ours, const TempDir& dir) {
    const fs::path ref = dir / "bsdtar-out";
    fs::create_directories(ref);
    const std::string cmd = "bsdtar -xf '" + zip.string() + "' -C '" + ref.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(tree(ours), tree(ref));
}

TEST(Extract, EveryMethodAndZip64ComeOutByteExact) {
    const std::string text = big_text();
    for (bool zip64 : {false, true}) {
        TempDir dir;
        // Covers stored data and three methods with large contents, an empty file, and a folder
        // entry marked by a trailing backslash instead of a slash.
        const std::vector<ZipItem> items = {
            {"stored.bin", testing::pattern(1, 0, 70000), 0},
            {"deflate.txt", text, 8},
            {"sub\\", "", 0},
            {"nested/deep/bzip2.txt", text, 12},
            {"zstd.txt", text, 93},
            {"empty.txt", "", 8},
        };
        write_file(dir / "a.zip", make_zip(items, zip64));
        fs::create_directories(dir / "out");
        auto r = extract(dir / "a.zip", dir / "out");
        ASSERT_TRUE(r.ok()) << error_text(r.error());
        const auto got = tree(dir / "out");
        // Six entries but five files, because "sub\" becomes a folder.
        EXPECT_EQ(got.size(), 5u);
        EXPECT_EQ(got.at("stored.bin"), items[0].data);
        EXPECT_EQ(got.at("deflate.txt"), text);
        EXPECT_EQ(got.at("nested/deep/bzip2.txt"), text);
        EXPECT_EQ(got.at("zstd.txt"), text);
        EXPECT_EQ(got.at("empty.txt"), "");
        EXPECT_TRUE(fs::is_directory(dir / "out" / "sub"));
        // bsdtar treats "sub\" as a file name; compare the files it agrees on
        fs::remove(dir / "out" / "sub");
        // Index 2 is the "sub\" entry, so its position in `items` matters. The second archive
        // holds just the five files, which still lie in "out" from the first unpack.
        auto items2 = items;
        items2.erase(items2.begin() + 2);
        write_file(dir / "b.zip", make_zip(items2, zip64));
        expect_same_as_bsdtar(dir / "b.zip", dir / "out", dir);
    }
}

TEST(Extract, ArchivesWrittenByPython) {
    TempDir dir;
    const fs::path zip = dir / "py.zip";
    // Python writes headers in its own way, which checks the reader against something other than
    // make_zip. force_zip64 makes it use the ZIP64 form for a member of only about 489 KB.
    const std::string script =
        "import zipfile,sys\n"
        "t=''.join('row %d\\n'%i for i in range(50000)).encode()\n"
        "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
        "  z.writestr('s.txt',t,compress_type=zipfile.ZIP_STORED)\n"
        "  z.writestr('d/d.txt',t,compress_type=zipfile.ZIP_DEFLATED)\n"
        "  z.writestr('b.txt',t,compress_type=zipfile.ZIP_BZIP2)\n"
        "  with z.open('big64.txt','w',force_zip64=True) as f: f.write(t)\n";
    write_file(dir / "mk.py", script);
    ASSERT_EQ(std::system(("python3 '" + (dir / "mk.py").string() + "' '" + zip.string() + "'").c_str()), 0);
    fs::create_directories(dir / "out");
    auto r = extract(zip, dir / "out");
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    // Rebuilds the text of the script's `t`; the two loops must stay in step.
    std::string t;
    for (int i = 0; i < 50000; ++i) t += "row " + std::to_string(i) + "\n";
    const auto got = tree(dir / "out");
    ASSERT_EQ(got.size(), 4u);
    for (const auto& [name, data] : got) EXPECT_EQ(data, t) << name;
    expect_same_as_bsdtar(zip, dir / "out", dir);
}

TEST(Extract, HostileNamesWriteNothingOutside) {
    using namespace std::literals;
    // A refused name must stop the unpack. Other odd names are accepted, but their files must land
    // under the target folder.
    struct Case {
        std::string name;
        bool refused;
    };
    // A drive letter is refused in the first part or a later one, and so is a NUL anywhere. A
    // leading slash or a pair of backslashes is no reason to refuse; such a name is taken as
    // relative to the target. The NUL names need an explicit length or the `s` suffix, since a
    // plain literal would end at the NUL.
    const Case cases[] = {{"../x", true},
                          {"a/../../x", true},
                          {"C:x", true},
                          {"sub/C:x", true},
                          {std::string("..\0/x", 5), true},
                          {"..\0/..\0/escaped.txt"s, true},  // ".." to the operating system
                          {"name.txt\0.bin"s, true},
                          {"/abs/inside.txt", false},
                          {"\\\\server\\share.txt", false}};
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directories(dir / "game" / "target");
        // The tested name sits between two harmless ones, which shows both what was written before
        // the refusal and that nothing follows it.
        write_file(dir / "evil.zip", make_zip({{"first.txt", "1", 0}, {c.name, "boom", 0}, {"after.txt", "2", 0}}));
        auto r = extract(dir / "evil.zip", dir / "game" / "target");
        if (c.refused) {
            ASSERT_FALSE(r.ok()) << c.name;
            ASSERT_TRUE(r.error().is<Error::Msg>()) << c.name;
            EXPECT_EQ(r.error().get<Error::Msg>()->text, std::string("небезопасный путь в архиве: ") + c.name);
            // Names are checked as each entry is reached, not all in advance: first.txt is already
            // there, after.txt never comes.
            EXPECT_EQ(tree(dir / "game"), (std::map<std::string, std::string>{{"target/first.txt", "1"}}));
        } else {
            ASSERT_TRUE(r.ok()) << c.name;
            for (const auto& [name, data] : tree(dir / "game")) EXPECT_EQ(name.rfind("target/", 0), 0u) << name;
        }
        // Counts files one level higher. From game/target, two steps up end beside evil.zip, where
        // the check of "game" alone would miss them.
        EXPECT_EQ(tree(dir.path()).size(), tree(dir / "game").size() + 1) << c.name;  // + evil.zip
    }
}

TEST(Extract, LeafNamesUpToTheLengthLimitAndNoTemporaryLeftBehind) {
    TempDir dir;
    fs::create_directories(dir / "out");
    // With the name already at 255 characters, a temporary name made by adding a suffix to it
    // could not be created. The 244-character name leaves room for 11 more, so a longer suffix
    // would fail there as well.
    const std::string longest(255, 'n');  // the file-name length limit
    write_file(dir / "a.zip", make_zip({{"deep/" + longest, "long", 8}, {std::string(240, 'm') + ".txt", "m", 0}}));
    auto r = extract(dir / "a.zip", dir / "out");
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    // nothing else: no temporary file is left beside them
    EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{{"deep/" + longest, "long"},
                                                                      {std::string(240, 'm') + ".txt", "m"}}));
}

// What an unpack cut short by a crash left: a half-written temporary file, or a link under its name.
TEST(Extract, ATemporaryLeftByAnUnpackCutShortIsTakenOverNeverFollowed) {
    TempDir dir;
    fs::create_directories(dir / "out" / "sub");
    fs::create_directories(dir / "outside");
    write_file(dir / "outside" / "victim.txt", "keep");
    // The temporary name depends on the archive's path and the entry's index. The leftovers below
    // therefore have to use this same path, with 0 for first.txt and 1 for sub/second.txt.
    const fs::path zip = dir / "out" / "a.zip";
    write_file(zip, make_zip({{"first.txt", "one", 8}, {"sub/second.txt", "two", 0}}));
    // Longer than the new contents "one", so writing over it without cutting it off would leave a
    // tail in first.txt.
    write_file(dir / "out" / unpack_temporary_name(zip, 0), "half of an earlier run");
    // Writing through this link would overwrite victim.txt outside the target.
    fs::create_symlink(dir / "outside" / "victim.txt", dir / "out" / "sub" / unpack_temporary_name(zip, 1));

    auto r = extract(zip, dir / "out");
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    // The archive lies in the output folder and would otherwise appear in the tree.
    fs::remove(zip);
    EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{{"first.txt", "one"}, {"sub/second.txt", "two"}}));
    EXPECT_FALSE(fs::is_symlink(dir / "out" / "sub" / unpack_temporary_name(zip, 1)));
    EXPECT_EQ(read_file(dir / "outside" / "victim.txt"), "keep");
}

TEST(Extract, LinksAreNeverFollowed) {
    TempDir dir;
    const fs::path target = dir / "target";
    fs::create_directories(target);
    fs::create_directories(dir / "outside");
    write_file(dir / "outside" / "victim.txt", "keep");
    fs::create_directory_symlink(dir / "outside", target / "linkdir");
    fs::create_symlink(dir / "outside" / "victim.txt", target / "linkfile");

    // A symlink entry becomes a regular file holding its stored text.
    ZipItem link{"made_link", "../outside/victim.txt", 0};
    // Marks the entry as a symbolic link, with its data as the link's target.
    link.symlink = true;
    write_file(dir / "a.zip", make_zip({link, {"linkfile", "replaced", 0}}));
    ASSERT_TRUE(extract(dir / "a.zip", target).ok());
    EXPECT_FALSE(fs::is_symlink(target / "made_link"));
    EXPECT_EQ(read_file(target / "made_link"), "../outside/victim.txt");
    // The link itself was replaced. Had it been opened for writing, victim.txt would now hold
    // "replaced".
    EXPECT_FALSE(fs::is_symlink(target / "linkfile"));
    EXPECT_EQ(read_file(target / "linkfile"), "replaced");
    EXPECT_EQ(read_file(dir / "outside" / "victim.txt"), "keep");

    // A planted folder link is not walked through.
    write_file(dir / "b.zip", make_zip({{"linkdir/victim.txt", "boom", 0}, {"linkdir/new.txt", "boom", 0}}));
    auto r = extract(dir / "b.zip", target);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<Error::Io>());
    // One entry tried to overwrite a file behind the folder link and the other to create one;
    // neither got through.
    EXPECT_EQ(tree(dir / "outside"), (std::map<std::string, std::string>{{"victim.txt", "keep"}}));
}

TEST(Extract, BadCrcIsIoAndLeavesNoFile) {
    TempDir dir;
    fs::create_directories(dir / "out");
    // An earlier version of the failing file: it must survive, so new contents may take its place
    // only after their checksum has matched.
    write_file(dir / "out" / "b.txt", "old");
    for (std::uint16_t method : {0, 8, 12, 93}) {
        ZipItem bad{"b.txt", big_text(), method};
        bad.corrupt_crc = true;
        write_file(dir / "a.zip", make_zip({{"a.txt", "fine", 8}, bad}));
        auto r = extract(dir / "a.zip", dir / "out");
        ASSERT_FALSE(r.ok()) << method;
        EXPECT_TRUE(r.error().is<Error::Io>()) << method << " " << error_text(r.error());
        // Comparing the whole tree also shows that no temporary file stayed behind. a.txt precedes
        // the bad entry and is kept.
        EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{{"a.txt", "fine"}, {"b.txt", "old"}}))
            << method;
    }
    // Corrupt compressed data is Io as well.
    std::string z = make_zip({{"c.txt", big_text(), 93}});
    // Byte 200 lies well past the local header, 30 bytes plus the name, and so hits the compressed
    // data. The archive's structure stays intact and the error arises while unpacking.
    z[200] = static_cast<char>(z[200] ^ 0xff);
    write_file(dir / "c.zip", z);
    auto r = extract(dir / "c.zip", dir / "out");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<Error::Io>());
    EXPECT_FALSE(fs::exists(dir / "out" / "c.txt"));
}

TEST(Extract, RefusalsAndStructureErrors) {
    TempDir dir;
    fs::create_directories(dir / "out");
    ZipItem enc{"e.txt", "secret", 0};
    enc.encrypted = true;
    write_file(dir / "enc.zip", make_zip({{"ok.txt", "ok", 0}, enc}));
    write_file(dir / "lzma.zip", make_zip({{"l.txt", "data", 14}}));
    write_file(dir / "junk.zip", std::string(5000, 'j'));
    std::string cut = make_zip({{"a.txt", big_text(), 8}});
    // The end record takes 22 bytes, so cutting 30 removes it together with the tail of the
    // central directory.
    write_file(dir / "cut.zip", cut.substr(0, cut.size() - 30));

    struct Case {
        const char* file;
        bool zip;  // Zip, else Io
    };
    const Case cases[] = {{"enc.zip", true}, {"lzma.zip", true}, {"junk.zip", true}, {"cut.zip", true},
                          {"missing.zip", false}};
    for (const auto& c : cases) {
        auto r = extract(dir / c.file, dir / "out");
        ASSERT_FALSE(r.ok()) << c.file;
        // Compared with the flag rather than just expected true, so that each case also rules out
        // the other kind.
        EXPECT_EQ(r.error().is<Error::Zip>(), c.zip) << c.file << " " << error_text(r.error());
        EXPECT_EQ(r.error().is<Error::Io>(), !c.zip) << c.file;
    }
    EXPECT_EQ(read_file(dir / "out" / "ok.txt"), "ok");  // entries before the refused one stay
    EXPECT_FALSE(fs::exists(dir / "out" / "e.txt"));
}

TEST(Extract, FoldersReplacementEmptyArchiveAndCancel) {
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out / "keep");
    write_file(out / "keep" / "mine.txt", "mine");
    write_file(out / "f.txt", "old");

    write_file(dir / "empty.zip", make_zip({}));
    // An archive without entries is a success and changes nothing.
    ASSERT_TRUE(extract(dir / "empty.zip", out).ok());

    // Entries for folders that already exist are accepted, and keep/mine.txt must survive its
    // folder's entry. An existing file is replaced.
    write_file(dir / "a.zip", make_zip({{"./", "", 0}, {"keep/", "", 0}, {"f.txt", "new", 0}}));
    ASSERT_TRUE(extract(dir / "a.zip", out).ok());
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"f.txt", "new"}, {"keep/mine.txt", "mine"}}));

    // An entry with an empty name would be the folder itself.
    write_file(dir / "noname.zip", make_zip({{"", "x", 0}}));
    auto r = extract(dir / "noname.zip", out);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<Error::Io>());

    // Cancel between entries: the entry already started is finished, the next is not begun.
    write_file(dir / "c.zip", make_zip({{"c1.txt", "1", 0}, {"c2.txt", "2", 0}}));
    int asked = 0;
    // Answers false on the first question and true on the second. As the check is asked once per
    // entry, before it begins, c1.txt is written whole and c2.txt is never started.
    r = extract_archive(dir / "c.zip", out, [&] { return ++asked > 1; });
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());
    EXPECT_TRUE(fs::exists(out / "c1.txt"));
    EXPECT_FALSE(fs::exists(out / "c2.txt"));
}

}  // namespace
}  // namespace orv::download
