// The generator's builds read back through the real parsers.
#include "support/tact_build.hpp"

#include <gtest/gtest.h>

#include "tact/archive_index.hpp"
#include "tact/blte.hpp"
#include "tact/config.hpp"
#include "tact/endpoints.hpp"
#include "tact/fixture.hpp"
#include "tact/manifests.hpp"

namespace orv::testgen {
namespace {

using namespace tact;
using namespace tact::fixture;

// Has the generator lay out a small synthetic build in memory, then reads its configurations,
// manifests, indexes and blobs back with the production parsers and compares them with the spec.
// The fixture makes a new build before each of its tests; the seven files split into four archived
// ones and three loose ones, and the tests refer to them by their position in the list. Lookups go
// through object() for stored bytes and through decoded() for BLTE contents. One test outside the
// fixture feeds small hand-made tables to the writers directly.
struct GeneratedBuild : ::testing::Test {
    BuildSpec spec;
    Build build;

    void SetUp() override {
        spec.tags = {{"Windows", 1}, {"OSX", 1}, {"enUS", 2}, {"ruRU", 2}};
        std::string big;
        // The multiples of 31 from 0 to 619969, with their commas, come to 136413 bytes, far more
        // than the other contents.
        for (int i = 0; i < 20000; ++i) big += std::to_string(i * 31) + ",";
        // The first flag decides where a file goes: the four with false are packed into archives
        // and listed in the download manifest, the three with true stay loose and are found
        // through the file index. The tests use positions in this list and fixed counts, so an
        // entry added or moved here changes their expectations.
        spec.files = {
            {"Data/common.bin", big, {"Windows", "OSX", "enUS", "ruRU"}, false, true, {'Z', true, 8192}},
            {"Data/win.bin", "windows only", {"Windows", "enUS", "ruRU"}, false, true, {'N', false, 0}},
            {"Data/mac.bin", "mac only", {"OSX", "enUS", "ruRU"}, false, true, {'Z', false, 0}},
            {"Data/ru.bin", "по-русски", {"Windows", "OSX", "ruRU"}, false, false, {'N', true, 3}},
            {"Emf.exe", "MZ executable", {"Windows", "enUS", "ruRU"}, true, true, {'Z', true, 0}},
            {"Emberfall.app/Contents", "mach-o", {"OSX", "enUS", "ruRU"}, true, false, {'N', true, 0}},
            {"ru.txt", "только ру", {"Windows", "ruRU"}, true, false, {'Z', true, 2}},
        };
        spec.files_per_archive = 2;
        build = make_build(spec);
    }

    const std::string& object(const char* kind, const std::string& name) {
        // at() throws for a name the build did not store, so a wrong key fails right at the
        // lookup.
        return build.objects.at(*cdn_object_path(spec.cdn_path, kind, name));
    }
    // A blob that does not decode is recorded as a failure and gives empty bytes, so no caller
    // dereferences an error.
    ByteVec decoded(const std::string& ekey_hex) {
        auto r = decode_blte(as_bytes(object("data", ekey_hex)));
        EXPECT_TRUE(r.ok()) << text_of(r);
        return r.ok() ? *r : ByteVec{};
    }
};

TEST_F(GeneratedBuild, ConfigurationsNameTheManifests) {
    EXPECT_EQ(object("config", build.build_config_hash), build.build_config);
    EXPECT_EQ(hex(md5_of(build.build_config)), build.build_config_hash);
    TactConfig bc = parse_tact_config(as_bytes(build.build_config));
    EXPECT_EQ(*require_download_key(bc), build.download_ekey);
    EXPECT_EQ(*require_encoding_key(bc), build.encoding_ekey);
    EXPECT_EQ(*require_install_key(bc), build.install_ekey);
    // The sizes in the build configuration count the stored, encoded bytes, not the decoded
    // manifest.
    for (const char* key : {"download", "encoding", "install"})
        EXPECT_EQ(config_size(bc, key), object("data", *config_ekey(bc, key)).size()) << key;
    EXPECT_EQ(version_from_build_name(bc.at("build-name").at(0)), "1.2.3.12345");

    TactConfig cc = parse_tact_config(as_bytes(object("config", build.cdn_config_hash)));
    EXPECT_EQ(cc.at("archives"), build.archives);
    EXPECT_EQ(build.archives.size(), 2u);  // four archived files, two per archive
    EXPECT_EQ(cc.at("file-index"), std::vector<std::string>{build.file_index});
}

TEST_F(GeneratedBuild, ManifestsSelectTheTaggedFiles) {
    auto dm = parse_download_manifest(decoded(build.download_ekey));
    ASSERT_TRUE(dm.ok()) << text_of(dm);
    ASSERT_EQ(dm->entries.size(), 4u);
    const std::vector<std::string> win_en = {"Windows", "enUS"};
    // common.bin and win.bin carry both tags; mac.bin lacks Windows and ru.bin lacks enUS, so two
    // of the four remain.
    auto selected = select_download_entries(*dm, win_en);
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0].ekey, build.files[0].ekey);
    EXPECT_EQ(selected[0].size, build.files[0].blob.size());
    EXPECT_EQ(selected[1].ekey, build.files[1].ekey);

    auto enc = parse_encoding(decoded(build.encoding_ekey));
    ASSERT_TRUE(enc.ok()) << text_of(enc);
    EXPECT_EQ(enc->size(), build.files.size());
    auto im = parse_install_manifest(decoded(build.install_ekey));
    ASSERT_TRUE(im.ok()) << text_of(im);
    const std::vector<std::string> win_ru = {"Windows", "ruRU"};
    auto loose = select_loose_files(*im, win_ru, *enc);
    ASSERT_EQ(loose.size(), 2u);
    EXPECT_EQ(loose[0].path, "Emf.exe");
    EXPECT_EQ(loose[0].ekey, build.files[4].ekey);
    EXPECT_EQ(loose[1].path, "ru.txt");
}

TEST_F(GeneratedBuild, IndexesLocateEveryBlob) {
    std::size_t located = 0;
    for (std::size_t a = 0; a < build.archives.size(); ++a) {
        const std::string& data = object("data", build.archives[a]);
        auto index = parse_archive_index(as_bytes(object("data", build.archives[a] + ".index")));
        ASSERT_TRUE(index.ok()) << text_of(index);
        // Entries are matched to files by ekey, so their order inside the index does not matter
        // here.
        for (const auto& e : *index) {
            const BuiltFile* f = nullptr;
            for (const auto& bf : build.files)
                if (bf.ekey == e.ekey) f = &bf;
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->archive, a);
            EXPECT_EQ(data.substr(e.offset, e.size), f->blob);
            auto content = decode_blte(as_bytes(data.substr(e.offset, e.size)));
            ASSERT_TRUE(content.ok()) << text_of(content);
            EXPECT_EQ(str(*content), f->spec.content);
            ++located;
        }
    }
    // Without this count, indexes that parsed as empty would pass the loops above unchecked.
    EXPECT_EQ(located, 4u);

    auto fi = parse_archive_index(as_bytes(object("data", build.file_index + ".index")));
    ASSERT_TRUE(fi.ok()) << text_of(fi);
    ASSERT_EQ(fi->size(), 3u);
    // A loose blob is an object of its own, named by its ekey, so its offset is zero and its size
    // is that of the whole object.
    for (const auto& e : *fi) {
        EXPECT_EQ(e.offset, 0u);
        const std::string& blob = object("data", hex(e.ekey));
        EXPECT_EQ(blob.size(), e.size);
        EXPECT_TRUE(decode_blte(as_bytes(blob)).ok());
    }
}

TEST(TactBuild, LayoutsAndTables) {
    // Other manifest layouts still parse, and a large index spans several blocks.
    for (DownloadLayout layout : {DownloadLayout{1, false, 0}, DownloadLayout{2, true, 3}, DownloadLayout{3, true, 0}}) {
        auto m = parse_download_manifest(as_bytes(write_download_manifest(
            {{key_of(1), 10}, {key_of(2), 20}}, {{{"A", 1}, {true, false}}}, layout)));
        ASSERT_TRUE(m.ok()) << layout.version << ": " << text_of(m);
        EXPECT_EQ(m->entries[1].size, 20u);
        // The first entry takes the highest bit: {true, false} is binary 10000000, which is 0x80.
        EXPECT_EQ(m->masks[0], TagMask{0x80});
    }
    std::vector<ArchiveIndexEntry> many;
    for (std::uint32_t i = 0; i < 1000; ++i) many.push_back({md5_of(std::to_string(i)), i * 100, i});
    auto parsed = parse_archive_index(as_bytes(write_archive_index(many, {1, 4, 4, 8})));
    ASSERT_TRUE(parsed.ok()) << text_of(parsed);
    ASSERT_EQ(parsed->size(), 1000u);
    EXPECT_EQ((*parsed)[999].offset, 99900u);
    EXPECT_EQ((*parsed)[999].ekey, many[999].ekey);

    auto table = parse_psv_table(write_cdns_table({{"eu", "tpr/emf", "a b"}, {"us", "tpr/emf", "c"}}));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].at("hosts"), "a b");
    // The servers column is derived from the hosts: "a b" is split at the blank and each host
    // becomes an http address with a closing slash.
    EXPECT_EQ(table[0].at("servers"), "http://a/ http://b/");
    EXPECT_EQ(table[1].at("name"), "us");
}

}  // namespace
}  // namespace orv::testgen
