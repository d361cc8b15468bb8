#include "tact/manifests.hpp"

#include <gtest/gtest.h>

#include "tact/fixture.hpp"

namespace orv::tact {
namespace {

using namespace fixture;
using std::string_literals::operator""s;

std::string tag(const std::string& name, std::uint16_t kind, const std::string& mask) {
    return name + '\0' + be(kind, 2) + mask;
}

// Version 1 download header: "DL", version, key bytes, checksum flag, N, T.
std::string dl_header(unsigned version, unsigned key_len, bool checksums, std::uint32_t n, std::uint16_t t) {
    return "DL"s + static_cast<char>(version) + static_cast<char>(key_len) + static_cast<char>(checksums ? 1 : 0) +
           be(n, 4) + be(t, 2);
}

std::string dl_entries(std::uint32_t n) {
    std::string out;
    for (std::uint32_t i = 0; i < n; ++i) out += raw(key_of(static_cast<std::uint8_t>(i))) + be(i, 5) + "\0"s;
    return out;
}

TEST(DownloadManifest, ReadsHeaderVersionsAndEntryWidths) {
    // Version 1, no entries, no tags: exactly the 11 header bytes.
    auto empty = parse_download_manifest(as_bytes(dl_header(1, 16, false, 0, 0)));
    ASSERT_TRUE(empty.ok()) << text_of(empty);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_TRUE(empty->tags.empty());
    // The same bytes as version 2 cannot hold the flag byte.
    EXPECT_EQ(text_of(parse_download_manifest(as_bytes(dl_header(2, 16, false, 0, 0)))),
              "download: записи выходят за пределы");

    // Version 3: 16-byte header, checksum and two flag bytes: entries of 16 + 12 bytes.
    std::string v3 = dl_header(3, 16, true, 2, 1) + "\x02" + "\xAA\xBB\xCC\xDD";
    v3 += raw(key_of(0x11)) + be(0x0102030405, 5) + "\x07" + "CSUM" + "\xF1\xF2";
    v3 += raw(key_of(0x22)) + be(7, 5) + "\0csum\x01\x02"s;
    v3 += tag("Windows", 1, "\x80");
    auto m = parse_download_manifest(as_bytes(v3));
    ASSERT_TRUE(m.ok()) << text_of(m);
    ASSERT_EQ(m->entries.size(), 2u);
    EXPECT_EQ(m->entries[0].ekey, key_of(0x11));
    EXPECT_EQ(m->entries[0].size, 0x0102030405u);
    EXPECT_EQ(m->entries[1].ekey, key_of(0x22));
    EXPECT_EQ(m->entries[1].size, 7u);
    ASSERT_EQ(m->tags.size(), 1u);
    EXPECT_EQ(m->tags[0].name, "Windows");
    EXPECT_EQ(m->tags[0].kind, 1);
    EXPECT_EQ(m->masks[0], TagMask{0x80});

    // Version 2: 12-byte header, F = 1.
    std::string v2 = dl_header(2, 16, false, 1, 0) + "\x01" + raw(key_of(0x33)) + be(9, 5) + "\0\x05"s;
    auto m2 = parse_download_manifest(as_bytes(v2));
    ASSERT_TRUE(m2.ok()) << text_of(m2);
    EXPECT_EQ(m2->entries[0].size, 9u);
}

TEST(DownloadManifest, RefusesDefectsWithTheirTexts) {
    std::string nine = dl_header(1, 16, false, 9, 2) + dl_entries(9);
    struct Case {
        const char* name;
        std::string bytes;
        std::string want;
    } cases[] = {
        {"too short", "DL\x01"s, "download: не DL-таблица"},
        {"wrong signature", "IN" + dl_header(1, 16, false, 0, 0).substr(2), "download: не DL-таблица"},
        {"count beyond the bytes", dl_header(1, 16, false, 0xFFFFFFFF, 0), "download: записи выходят за пределы"},
        {"one entry byte short", dl_header(1, 16, false, 2, 0) + dl_entries(2).substr(1),
         "download: записи выходят за пределы"},
        {"tag name without NUL", dl_header(1, 16, false, 0, 1) + "Windows", "таблица TACT: строка без терминатора"},
        {"tag block missing", dl_header(1, 16, false, 0, 1), "таблица TACT: строка без терминатора"},
        {"tag type cut", dl_header(1, 16, false, 0, 1) + "W\0\x01"s, "таблица TACT: обрыв числа"},
        {"last mask one byte short", nine + tag("A", 1, "\xff\x80") + tag("B", 2, "\xff"),
         "download: обрыв маски тега"},
        {"short key reaches past the end", dl_header(1, 4, false, 1, 0) + "\x01\x02\x03\x04" + be(5, 5) + "\0"s,
         "таблица TACT: обрыв ключа"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(parse_download_manifest(as_bytes(c.bytes))), c.want) << c.name;
    EXPECT_TRUE(parse_download_manifest(as_bytes(nine + tag("A", 1, "\xff\x80") + tag("B", 2, "\xff\0"s))).ok());
}

std::string in_header(std::uint16_t t, std::uint32_t n, char key_len = 16) {
    return "IN\x01"s + key_len + be(t, 2) + be(n, 4);
}

TEST(InstallManifest, ReadsTagsThenEntries) {
    std::string bytes = in_header(2, 2) + tag("Windows", 1, "\x80") + tag("enUS", 2, "\xC0");
    bytes += "Emf.exe\0"s + raw(key_of(0xA1)) + be(1234, 4);
    bytes += "Data/\xff\x66ile.txt\0"s + raw(key_of(0xB2)) + be(0xFFFFFFFF, 4);
    auto m = parse_install_manifest(as_bytes(bytes));
    ASSERT_TRUE(m.ok()) << text_of(m);
    ASSERT_EQ(m->tags.size(), 2u);
    EXPECT_EQ(m->tags[1].name, "enUS");
    EXPECT_EQ(m->tags[1].kind, 2);
    ASSERT_EQ(m->entries.size(), 2u);
    EXPECT_EQ(m->entries[0].path, "Emf.exe");
    EXPECT_EQ(m->entries[0].ckey, key_of(0xA1));
    EXPECT_EQ(m->entries[0].size, 1234u);
    EXPECT_EQ(m->entries[1].path, "Data/\xEF\xBF\xBD" "file.txt");  // invalid byte replaced
    EXPECT_EQ(m->entries[1].size, 0xFFFFFFFFu);
}

TEST(InstallManifest, RefusesDefectsWithTheirTexts) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string want;
    } cases[] = {
        {"too short", "IN\x01\x10\0\0\0\0\0"s, "install: не IN-таблица"},
        {"wrong signature", "DL\x01\x10\0\0\0\0\0\0"s, "install: не IN-таблица"},
        {"key size 9", in_header(0, 0, 9), "install: неподдерживаемый размер ключа"},
        {"cut mask", in_header(1, 9) + tag("A", 1, "\x01"), "install: обрыв маски тега"},
        {"tag type cut", in_header(1, 0) + "A\0\x01"s, "таблица TACT: обрыв числа"},
        {"lying entry count", in_header(0, 0xFFFFFFFF), "таблица TACT: строка без терминатора"},
        {"path without NUL", in_header(0, 1) + "Emf.exe", "таблица TACT: строка без терминатора"},
        {"key cut", in_header(0, 1) + "a\0"s + std::string(15, 'k'), "таблица TACT: обрыв ключа"},
        {"size cut", in_header(0, 1) + "a\0"s + std::string(16, 'k') + "\0\0\0"s, "таблица TACT: обрыв числа"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(parse_install_manifest(as_bytes(c.bytes))), c.want) << c.name;
}

// Encoding header with the given page size, page count and encoding-spec block.
std::string en_header(std::uint16_t page_kib, std::uint32_t pages, const std::string& spec, char ckey = 16,
                      char ekey = 16) {
    return "EN\x01"s + ckey + ekey + be(page_kib, 2) + be(4, 2) + be(pages, 4) + be(0, 4) + "\0"s +
           be(spec.size(), 4) + spec;
}

std::string en_entry(std::uint8_t ckey, std::vector<std::uint8_t> ekeys) {
    std::string out = static_cast<char>(ekeys.size()) + be(100, 5) + raw(key_of(ckey));
    for (auto e : ekeys) out += raw(key_of(e));
    return out;
}

std::string page(std::string content) {
    content.resize(1024, '\0');
    return content;
}

TEST(EncodingTable, ReadsPagesAndFirstEncodedKeys) {
    std::string pages = page(en_entry(0xA0, {0xB0}) + en_entry(0xC0, {0xD0, 0xE0}) + en_entry(0xC1, {0xD1}));
    pages += page("\0"s + en_entry(0xEE, {0xEF}));  // key count 0 first: nothing from this page
    pages += page(en_entry(0xA0, {0xF0}));           // replaces the earlier mapping of A0
    // Entries of 742 and 262 bytes end at 1004; a further entry there would end past the page.
    std::string last = en_entry(0x50, std::vector<std::uint8_t>(45, 0x51)) +
                       en_entry(0x60, std::vector<std::uint8_t>(15, 0x61));
    ASSERT_EQ(last.size(), 1004u);
    last += "\x01" + std::string(19, '\x77');
    pages += last;

    std::string bytes = en_header(1, 4, "zspec") + std::string(32 * 4, '\x5a') + pages;
    auto t = parse_encoding(as_bytes(bytes));
    ASSERT_TRUE(t.ok()) << text_of(t);
    EXPECT_EQ(t->size(), 5u);
    EXPECT_EQ(t->at(key_of(0xA0)), key_of(0xF0));
    EXPECT_EQ(t->at(key_of(0xC0)), key_of(0xD0));
    EXPECT_EQ(t->at(key_of(0xC1)), key_of(0xD1));
    EXPECT_EQ(t->at(key_of(0x50)), key_of(0x51));
    EXPECT_EQ(t->at(key_of(0x60)), key_of(0x61));
    EXPECT_FALSE(t->contains(key_of(0xEE)));
}

TEST(EncodingTable, RefusesDefectsWithTheirTexts) {
    std::string one_page = page(en_entry(1, {2}));
    struct Case {
        const char* name;
        std::string bytes;
        std::string want;
    } cases[] = {
        {"too short", en_header(1, 0, "").substr(0, 21), "encoding: не EN-таблица"},
        {"wrong signature", "DL" + en_header(1, 0, "").substr(2), "encoding: не EN-таблица"},
        {"content key size", en_header(1, 0, "", 9), "encoding: неподдерживаемый размер ключа"},
        {"encoded key size", en_header(1, 0, "", 16, 20), "encoding: неподдерживаемый размер ключа"},
        {"page size 0", en_header(0, 0, ""), "encoding: неподдерживаемый размер ключа"},
        {"last page one byte past the end",
         en_header(1, 2, "") + std::string(64, '\0') + one_page + one_page.substr(1),
         "encoding: страница выходит за пределы"},
        {"lying page count", en_header(64, 0xFFFFFFFF, "") + one_page, "encoding: страница выходит за пределы"},
        {"lying spec size", en_header(1, 1, "").substr(0, 18) + be(0xFFFFFFFF, 4) + one_page,
         "encoding: страница выходит за пределы"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(parse_encoding(as_bytes(c.bytes))), c.want) << c.name;

    // No pages: empty, whatever the encoding-spec size claims.
    auto none = parse_encoding(as_bytes(en_header(1, 0, "").substr(0, 18) + be(0xFFFFFFFF, 4)));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST(ReadZstring, ReturnsTextAndNextOffset) {
    std::string s = "ab\0cd\0"s;
    auto r = read_zstring(as_bytes(s), 3);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->first, "cd");
    EXPECT_EQ(r->second, 6u);
    for (std::size_t at : {6u, 7u, 100u})
        EXPECT_EQ(text_of(read_zstring(as_bytes(s), at)), "таблица TACT: строка без терминатора");
    EXPECT_EQ(text_of(read_zstring(as_bytes("no nul"s), 0)), "таблица TACT: строка без терминатора");
}

// Ten entries; bits are listed per entry.
TagMask mask_of(std::initializer_list<int> entries, std::size_t bytes = 2) {
    TagMask m(bytes, 0);
    for (int i : entries) m[static_cast<std::size_t>(i) / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return m;
}

TEST(TagSelection, TypesAreRequirementsAndNamesOfOneTypeAlternatives) {
    const std::vector<Tag> tags = {{"Windows", 1}, {"OSX", 1}, {"enUS", 2}, {"ruRU", 2}, {"x86_64", 3}};
    const std::vector<TagMask> masks = {mask_of({0, 1, 2, 3, 9}), mask_of({4, 5, 6}), mask_of({0, 2, 4, 9}),
                                        mask_of({1, 5}), mask_of({0, 1, 2, 3, 4, 5, 6, 7}, 1)};
    auto selected = [&](std::vector<std::string> wanted) {
        std::vector<int> out;
        for (int i = 0; i < 10; ++i)
            if (entry_matches_tags(tags, masks, static_cast<std::size_t>(i), wanted)) out.push_back(i);
        return out;
    };
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(selected({}), all);
    EXPECT_EQ(selected({"Linux", "deDE"}), all);  // names of no tag impose nothing
    EXPECT_EQ(selected({"Windows", "enUS"}), (std::vector<int>{0, 2, 9}));
    EXPECT_EQ(selected({"Windows", "enUS", "ruRU"}), (std::vector<int>{0, 1, 2, 9}));
    EXPECT_EQ(selected({"Windows", "OSX"}), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 9}));
    EXPECT_EQ(selected({"windows"}), all);  // case-sensitive: no tag named
    // Entry 9 is bit 0x40 of byte 1; the one-byte x86_64 mask cannot hold it.
    EXPECT_EQ(selected({"x86_64"}), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(selected({"enUS"}), (std::vector<int>{0, 2, 4, 9}));
}

TEST(TagSelection, DownloadEntriesAndLooseFilesKeepManifestOrder) {
    DownloadManifest dm;
    for (std::uint8_t i = 0; i < 4; ++i) dm.entries.push_back({key_of(i), i * 10u});
    dm.tags = {{"Windows", 1}};
    dm.masks = {mask_of({1, 3}, 1)};
    const std::vector<std::string> windows = {"Windows"};
    auto sel = select_download_entries(dm, windows);
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_EQ(sel[0].ekey, key_of(1));
    EXPECT_EQ(sel[1].size, 30u);

    InstallManifest im;
    im.entries = {{"a.exe", key_of(0xA), 1}, {"b.dll", key_of(0xB), 2}, {"c.txt", key_of(0xC), 3},
                  {"d.txt", key_of(0xD), 4}};
    im.tags = {{"Windows", 1}};
    im.masks = {mask_of({0, 1, 3}, 1)};
    EncodingTable enc = {{key_of(0xA), key_of(0x1A)}, {key_of(0xC), key_of(0x1C)}, {key_of(0xD), key_of(0x1D)}};
    auto loose = select_loose_files(im, windows, enc);
    ASSERT_EQ(loose.size(), 2u);  // b.dll has no encoding entry, c.txt is not tagged
    EXPECT_EQ(loose[0].path, "a.exe");
    EXPECT_EQ(loose[0].ekey, key_of(0x1A));
    EXPECT_EQ(loose[1].path, "d.txt");
    EXPECT_TRUE(select_loose_files(im, windows, EncodingTable{}).empty());
}

}  // namespace
}  // namespace orv::tact
