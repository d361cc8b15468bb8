#pragma once
// A zip reader over an open file: central directory (zip64 included), and entry streams for the
// stored, deflate, bzip2 and zstd methods with a CRC-32 check at the end.
// Structure and entry-opening failures are Zip; failures inside an entry's data are Io.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/file.hpp"

namespace orv::download {

struct ZipEntryInfo {
    std::string name;  // UTF-8 (CP437 names are decoded)
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
};

class ZipEntryStream {
public:
    virtual ~ZipEntryStream() = default;
    // Up to `cap` bytes of uncompressed data; 0 at the end, after the CRC-32 and the size were checked.
    virtual Result<std::size_t> read(unsigned char* out, std::size_t cap) = 0;
};

class ZipReader {
public:
    // Reads `file`, which must stay open while the reader and its streams are used.
    static Result<ZipReader> open(const platform::File& file);

    const std::vector<ZipEntryInfo>& entries() const { return entries_; }
    // Encrypted entries, unknown methods and bad local headers fail with Zip.
    Result<std::unique_ptr<ZipEntryStream>> open_entry(std::size_t index) const;

private:
    const platform::File* fd_ = nullptr;
    std::uint64_t file_size_ = 0;
    std::vector<ZipEntryInfo> entries_;
};

}  // namespace orv::download
