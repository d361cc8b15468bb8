#pragma once
// Builds small, valid TACT builds in memory: BLTE blobs, archives with indexes, a file index, the three
// manifests and both configurations, keyed by the path a CDN host serves them under.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tact/archive_index.hpp"
#include "tact/hex.hpp"

namespace orv::testgen {

using tact::Key16;

// How a blob is framed: mode 'N' or 'Z'; table false gives the header-less single chunk.
struct BlteStyle {
    char mode = 'Z';
    bool table = true;
    std::size_t chunk_size = 0;  // 0: one chunk; otherwise content is cut into pieces of this size
};

std::string zlib_compress(std::string_view data);
// A chunk: the mode byte and its payload ('Z' compresses the content; other modes take it as it is).
std::string blte_chunk(char mode, std::string_view content);
// A blob from ready chunks; without a table exactly one chunk is allowed.
std::string blte_from_chunks(const std::vector<std::string>& chunks, bool table);
std::string encode_blte(std::string_view content, const BlteStyle& style = {});

struct TagDef {
    std::string name;
    std::uint16_t kind = 1;
};
// A tag with one bit per entry of its manifest.
struct TagBits {
    TagDef tag;
    std::vector<bool> bits;
};

struct DownloadRecord {
    Key16 ekey{};
    std::uint64_t size = 0;
};
struct DownloadLayout {
    unsigned version = 3;
    bool checksums = false;
    unsigned flag_bytes = 0;
};
std::string write_download_manifest(const std::vector<DownloadRecord>& entries, const std::vector<TagBits>& tags,
                                    const DownloadLayout& layout = {});
struct InstallRecord {
    std::string path;
    Key16 ckey{};
    std::uint32_t size = 0;
};
std::string write_install_manifest(const std::vector<InstallRecord>& entries, const std::vector<TagBits>& tags);
// Entries are written in the order given, packed into pages of page_kib KiB.
std::string write_encoding_table(const std::vector<std::pair<Key16, Key16>>& entries, unsigned page_kib = 4);
struct IndexLayout {
    unsigned block_kib = 4;
    unsigned offset_width = 4;  // 0 for a file index
    unsigned size_width = 4;
    unsigned hash_width = 8;
};
std::string write_archive_index(const std::vector<tact::ArchiveIndexEntry>& entries, const IndexLayout& layout = {});

struct CdnsRow {
    std::string name;
    std::string path;
    std::string hosts;  // blank-separated
};
// The patch service's "cdns" table.
std::string write_cdns_table(const std::vector<CdnsRow>& rows);

struct FileSpec {
    std::string path{};
    std::string content{};
    std::vector<std::string> tags{};
    bool loose = false;    // listed by the install manifest; otherwise by the download manifest
    bool archived = true;  // inside an archive; otherwise a stand-alone object listed by the file index
    BlteStyle blte{};
    bool unlisted = false;      // in a manifest, but no archive, index or object holds it
    bool in_two_archives = false;  // also at the end of the last archive (when that is not its own)
    bool no_encoding = false;   // loose, but the encoding table does not map its content key
    bool store_header = false;  // served behind a 30-byte local-store record header
};

struct BuildSpec {
    std::string cdn_path = "tpr/test";
    std::vector<TagDef> tags;
    std::vector<FileSpec> files;
    std::size_t files_per_archive = 4;
    DownloadLayout download{};
    unsigned encoding_page_kib = 4;
    IndexLayout index{};
    BlteStyle manifest_blte{'Z', true, 4096};
    std::string build_name = "EMF-12345patch1.2.3_Retail";
};

struct BuiltFile {
    FileSpec spec;
    Key16 ckey{};
    Key16 ekey{};
    std::string blob;
    std::uint16_t archive = 0xFFFF;  // position in the archive list, 0xFFFF when stand-alone
    std::uint32_t offset = 0;
    std::string served;  // the bytes an index points at: the blob, or header + blob
    std::uint16_t second_archive = 0xFFFF;  // the other archive of an in_two_archives file
};

struct Build {
    // CDN object path ("/{cdn path}/{kind}/ab/cd/{name}") to the bytes served there.
    std::map<std::string, std::string> objects;
    std::string build_config_hash, cdn_config_hash;
    std::string build_config, cdn_config;
    std::vector<std::string> archives;  // archive hashes in list order
    std::string file_index;             // its hash, empty when no file is stand-alone
    // Decoded manifests and the keys the build configuration names them by.
    std::string download_manifest, install_manifest, encoding_table;
    std::string download_ekey, install_ekey, encoding_ekey;
    std::vector<BuiltFile> files;  // in spec order
};

Build make_build(const BuildSpec& spec);

std::string hex(const Key16& k);
Key16 md5_of(std::string_view data);

}  // namespace orv::testgen
