#pragma once
// A small zip writer for tests: any method we read, forced zip64 records, and deliberately broken
// entries (bad CRC, encryption flag, unknown method).
#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test {

struct ZipItem {
    std::string name;
    std::string data;
    std::uint16_t method = 0;  // 0 stored, 8 deflate, 12 bzip2, 93 zstd; others are written stored
    bool corrupt_crc = false;
    bool encrypted = false;
    bool symlink = false;      // Unix mode bits of a link in the external attributes
};

inline std::string compress_data(std::uint16_t method, const std::string& in) {
    if (method == 8) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, in.size()) + 16, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }
    if (method == 12) {
        unsigned len = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
        std::string out(len, '\0');
        if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()), static_cast<unsigned>(in.size()), 9,
                                     0, 0) != BZ_OK)
            throw std::runtime_error("bzip2");
        out.resize(len);
        return out;
    }
    if (method == 93) {
        std::string out(ZSTD_compressBound(in.size()), '\0');
        std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
        if (ZSTD_isError(n)) throw std::runtime_error("zstd");
        out.resize(n);
        return out;
    }
    return in;
}

inline void put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

inline std::string make_zip(const std::vector<ZipItem>& items, bool zip64 = false) {
    std::string out, cd;
    for (const auto& it : items) {
        const bool known = it.method == 0 || it.method == 8 || it.method == 12 || it.method == 93;
        const std::string comp = compress_data(known ? it.method : 0, it.data);
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size())));
        if (it.corrupt_crc) crc ^= 0x5a5a5a5a;
        const std::uint16_t flags = static_cast<std::uint16_t>(0x0800 | (it.encrypted ? 1 : 0));
        const std::uint16_t version = zip64 ? 45 : (it.method == 93 ? 63 : 20);
        const std::uint64_t offset = out.size();
        std::string extra;
        if (zip64) {
            put16(extra, 1);
            put16(extra, 24);
            put64(extra, it.data.size());
            put64(extra, comp.size());
            put64(extra, offset);
        }
        const std::uint32_t sat = 0xFFFFFFFF;
        // local header
        put32(out, 0x04034b50);
        put16(out, version);
        put16(out, flags);
        put16(out, it.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, zip64 ? sat : static_cast<std::uint32_t>(comp.size()));
        put32(out, zip64 ? sat : static_cast<std::uint32_t>(it.data.size()));
        put16(out, static_cast<std::uint32_t>(it.name.size()));
        std::string lextra;
        if (zip64) {
            put16(lextra, 1);
            put16(lextra, 16);
            put64(lextra, it.data.size());
            put64(lextra, comp.size());
        }
        put16(out, static_cast<std::uint32_t>(lextra.size()));
        out += it.name;
        out += lextra;
        out += comp;
        // central record
        put32(cd, 0x02014b50);
        put16(cd, (3u << 8) | version);
        put16(cd, version);
        put16(cd, flags);
        put16(cd, it.method);
        put16(cd, 0);
        put16(cd, 0x21);
        put32(cd, crc);
        put32(cd, zip64 ? sat : static_cast<std::uint32_t>(comp.size()));
        put32(cd, zip64 ? sat : static_cast<std::uint32_t>(it.data.size()));
        put16(cd, static_cast<std::uint32_t>(it.name.size()));
        put16(cd, static_cast<std::uint32_t>(extra.size()));
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        const bool dir = !it.name.empty() && it.name.back() == '/';
        std::uint32_t mode = it.symlink ? 0120777u : (dir ? 040755u : 0100644u);
        put32(cd, (mode << 16) | (dir ? 0x10u : 0u));
        put32(cd, zip64 ? sat : static_cast<std::uint32_t>(offset));
        cd += it.name;
        cd += extra;
    }
    const std::uint64_t cd_off = out.size();
    out += cd;
    if (zip64) {
        const std::uint64_t rec_off = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, items.size());
        put64(out, items.size());
        put64(out, cd.size());
        put64(out, cd_off);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, rec_off);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(items.size()));
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(items.size()));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd.size()));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_off));
    put16(out, 0);
    return out;
}

}  // namespace orv::test
