#pragma once
// The game client's local content store under Data/data: data files of encoded blobs and the
// sixteen bucket index files that locate them by the first 9 bytes of their encoded key.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/job.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"
#include "tact/byte_reader.hpp"
#include "tact/hex.hpp"
#include "tact/manifests.hpp"

namespace orv::tact {

using CascPrefix = std::array<std::uint8_t, 9>;

// Record header length in front of every blob in a data file.
inline constexpr std::uint32_t kCascRecordHeader = 30;
// A record never ends past this point of its data file (the location keeps 30 bits of offset).
inline constexpr std::uint64_t kCascDataFileLimit = 0x40000000;
// Largest blob that fits an empty data file with its header (its record ends exactly at the limit).
inline constexpr std::uint64_t kCascMaxBlob = kCascDataFileLimit - kCascRecordHeader;
// The location keeps 10 bits of data-file number.
inline constexpr std::uint16_t kCascMaxDataNumber = 1023;
inline constexpr int kCascBuckets = 16;

struct CascIndexEntry {
    Key16 key{};              // read from an index: the 9-byte prefix, then zeros
    std::uint32_t offset = 0;   // of the record header in its data file
    std::uint32_t size = 0;     // blob length + 30
    std::uint16_t data_number = 0;
};

CascPrefix casc_prefix(const Key16& key);

struct CascPrefixHash {
    std::size_t operator()(const CascPrefix& p) const noexcept;
};

// The data file being appended to; closed while none is open.
using CascDataFile = platform::File;

struct CascStore {
    std::filesystem::path data_dir;
    std::vector<CascIndexEntry> entries;  // read at opening first, then appended ones
    std::unordered_set<CascPrefix, CascPrefixHash> keys;
    CascDataFile data_file;
    std::uint64_t offset = 0;  // length of the current data file
    std::uint16_t data_number = 0;

    bool holds(const Key16& key) const { return keys.contains(casc_prefix(key)); }
};

// "data.000", "data.001", ... "data.1000".
std::string casc_data_file_name(std::uint16_t number);
// "0000000000.idx" to "0f00000000.idx".
std::string casc_index_file_name(int bucket);

// Opens or resumes the store: the folder is made, every index file read (bad ones are left out
// and rebuilt by the next write_casc_indexes), and the last data file opened for appending.
Result<CascStore> open_casc_storage(const std::filesystem::path& data_dir);

// Adds one blob (BLTE bytes as fetched). A prefix already held is a success without a write.
Result<void> append_blob(CascStore& store, const Key16& key, Bytes blob);

// Rewrites all sixteen bucket index files from the store's entries; the store is closed afterwards.
Result<void> write_casc_indexes(CascStore& store);

int casc_bucket(const Key16& key);
void sort_index_entries(std::vector<CascIndexEntry>& entries);
// lookup3 hashlittle with initial value 0 (its primary result).
std::uint32_t hash_lookup3(Bytes data);
// lookup3 hashlittle2: both seeds in, both results out (pc is the primary one).
void hash_lookup3_pair(Bytes data, std::uint32_t& pc, std::uint32_t& pb);

// One bucket index file as it is stored.
std::string build_casc_index_file(int bucket, std::vector<CascIndexEntry> entries);

struct MissingBlobs {
    std::vector<Key16> missing;  // in manifest order
    std::uint64_t absent = 0;      // no location on the CDN
    std::uint64_t skipped = 0;     // already in the store
};

// Which selected download entries must be fetched; those the store holds are counted as done.
// `located` is the map from encoded key to CDN location (anything with `contains`).
template <class Located>
MissingBlobs collect_missing_blobs(const std::vector<DownloadEntry>& entries, const Located& located,
                                   const CascStore& store, JobProgress& progress) {
    MissingBlobs out;
    for (const auto& e : entries) {
        if (!located.contains(e.ekey)) {
            ++out.absent;
        } else if (store.holds(e.ekey)) {
            ++out.skipped;
            progress.done_bytes.fetch_add(e.size);
            progress.done_files.fetch_add(1);
        } else {
            out.missing.push_back(e.ekey);
        }
    }
    return out;
}

}  // namespace orv::tact
