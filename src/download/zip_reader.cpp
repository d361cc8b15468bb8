#include "download/zip_reader.hpp"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file.hpp"

namespace orv::download {
namespace {

constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EocdSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kReadBuffer = 1024 * 1024;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Reads exactly n bytes at off; false on a short read. Errors of the call itself go to *err.
bool pread_all(const platform::File& fd, void* buf, std::size_t n, std::uint64_t off, int* err) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        auto r = fd.read_at(off, p, n);
        if (!r) { *err = r.failure().raw(); return false; }
        if (*r == 0) { *err = 0; return false; }
        p += *r;
        n -= *r;
        off += *r;
    }
    return true;
}

constexpr std::uint16_t kCp437High[128] = {
    0xc7, 0xfc, 0xe9, 0xe2, 0xe4, 0xe0, 0xe5, 0xe7, 0xea, 0xeb, 0xe8, 0xef, 0xee, 0xec, 0xc4, 0xc5,
    0xc9, 0xe6, 0xc6, 0xf4, 0xf6, 0xf2, 0xfb, 0xf9, 0xff, 0xd6, 0xdc, 0xa2, 0xa3, 0xa5, 0x20a7, 0x192,
    0xe1, 0xed, 0xf3, 0xfa, 0xf1, 0xd1, 0xaa, 0xba, 0xbf, 0x2310, 0xac, 0xbd, 0xbc, 0xa1, 0xab, 0xbb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x3b1, 0xdf, 0x393, 0x3c0, 0x3a3, 0x3c3, 0xb5, 0x3c4, 0x3a6, 0x398, 0x3a9, 0x3b4, 0x221e, 0x3c6, 0x3b5, 0x2229,
    0x2261, 0xb1, 0x2265, 0x2264, 0x2320, 0x2321, 0xf7, 0x2248, 0xb0, 0x2219, 0xb7, 0x221a, 0x207f, 0xb2, 0x25a0, 0xa0,
};

std::string cp437_to_utf8(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (unsigned char c : raw) {
        if (c < 0x80) { out.push_back(static_cast<char>(c)); continue; }
        std::uint16_t cp = kCp437High[c - 0x80];
        if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

Error zip_error(const std::string& what) { return Error::zip(what); }

// Compressed bytes of one entry, read through a 1 MiB buffer.
class Source {
public:
    // Sized to the entry's data and left uninitialised: most entries are far smaller than the buffer.
    Source(const platform::File& fd, std::uint64_t off, std::uint64_t len)
        : fd_(fd), off_(off), left_(len), cap_(static_cast<std::size_t>(std::min<std::uint64_t>(len, kReadBuffer))),
          buf_(std::make_unique_for_overwrite<unsigned char[]>(std::max<std::size_t>(cap_, 1))) {}
    // Next chunk of compressed input; empty span at the end of the entry's data.
    Result<std::pair<const unsigned char*, std::size_t>> next() {
        if (left_ == 0) return std::pair<const unsigned char*, std::size_t>{nullptr, 0};
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, cap_));
        auto r = fd_.read_at(off_, reinterpret_cast<char*>(buf_.get()), want);
        if (!r) return Error::io_errno(r.failure().raw(), "read zip data");
        if (*r == 0) return Error::io("zip entry data is truncated");
        off_ += *r;
        left_ -= *r;
        return std::pair<const unsigned char*, std::size_t>{buf_.get(), *r};
    }
    bool exhausted() const { return left_ == 0; }

private:
    const platform::File& fd_;
    std::uint64_t off_;
    std::uint64_t left_;
    std::size_t cap_;
    std::unique_ptr<unsigned char[]> buf_;
};

class StreamBase : public ZipEntryStream {
public:
    StreamBase(const platform::File& fd, std::uint64_t off, const ZipEntryInfo& info) : src_(fd, off, info.compressed_size), info_(info) {}

    Result<std::size_t> read(unsigned char* out, std::size_t cap) final {
        if (finished_ || cap == 0) return std::size_t{0};
        ORV_TRY(std::size_t n, produce(out, cap));
        if (n == 0) {
            finished_ = true;
            if (total_ != info_.uncompressed_size)
                return Error::io("zip entry " + info_.name + ": size " + std::to_string(total_) + " instead of " +
                                 std::to_string(info_.uncompressed_size));
            if (crc_ != info_.crc32) return Error::io("zip entry " + info_.name + ": CRC-32 mismatch");
            return std::size_t{0};
        }
        total_ += n;
        if (total_ > info_.uncompressed_size) return Error::io("zip entry " + info_.name + ": more data than its size");
        crc_ = static_cast<std::uint32_t>(::crc32(crc_, out, static_cast<uInt>(n)));
        return n;
    }

protected:
    // Decoded bytes, 0 only at the true end of the stream.
    virtual Result<std::size_t> produce(unsigned char* out, std::size_t cap) = 0;
    Result<bool> refill() {
        if (in_len_ > 0) return true;
        ORV_TRY(auto chunk, src_.next());
        in_ = chunk.first;
        in_len_ = chunk.second;
        return in_len_ > 0;
    }
    Error corrupt(const std::string& why) const { return Error::io("zip entry " + info_.name + ": " + why); }

    // One decoder step over the buffered input: bytes used, bytes made, end of stream, or an error.
    struct Step {
        std::size_t used = 0;
        std::size_t got = 0;
        bool end = false;
        std::optional<std::string> error;
    };
    template <class F>
    Result<std::size_t> pump(unsigned char* out, std::size_t cap, const std::string& codec, F step) {
        if (ended_) return std::size_t{0};
        for (;;) {
            ORV_TRY(bool more, refill());
            Step st = step(in_, in_len_, out, cap);
            in_ += st.used;
            in_len_ -= st.used;
            if (st.error) return corrupt(codec + ": " + *st.error);
            if (st.end) {
                ended_ = true;
                return st.got;
            }
            if (st.got > 0) return st.got;
            if (!more) return corrupt(codec + " stream is truncated");
        }
    }

    Source src_;
    ZipEntryInfo info_;
    const unsigned char* in_ = nullptr;
    std::size_t in_len_ = 0;

private:
    bool ended_ = false;
    bool finished_ = false;
    std::uint64_t total_ = 0;
    std::uint32_t crc_ = 0;
};

class StoredStream final : public StreamBase {
public:
    using StreamBase::StreamBase;
    bool ok() const { return true; }

protected:
    Result<std::size_t> produce(unsigned char* out, std::size_t cap) override {
        ORV_TRY(bool more, refill());
        if (!more) return std::size_t{0};
        std::size_t n = std::min(cap, in_len_);
        std::memcpy(out, in_, n);
        in_ += n;
        in_len_ -= n;
        return n;
    }
};

class DeflateStream final : public StreamBase {
public:
    DeflateStream(const platform::File& fd, std::uint64_t off, const ZipEntryInfo& info) : StreamBase(fd, off, info) {
        std::memset(&z_, 0, sizeof z_);
        ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    }
    ~DeflateStream() override { if (ok_) inflateEnd(&z_); }
    bool ok() const { return ok_; }

protected:
    Result<std::size_t> produce(unsigned char* out, std::size_t cap) override {
        return pump(out, cap, "deflate", [this](const unsigned char* in, std::size_t n, unsigned char* o, std::size_t c) {
            z_.next_in = const_cast<Bytef*>(in);
            z_.avail_in = static_cast<uInt>(n);
            z_.next_out = o;
            z_.avail_out = static_cast<uInt>(c);
            const int rc = inflate(&z_, Z_NO_FLUSH);
            Step st{n - z_.avail_in, c - z_.avail_out, rc == Z_STREAM_END, std::nullopt};
            if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) st.error = z_.msg ? z_.msg : "bad data";
            return st;
        });
    }

private:
    z_stream z_;
    bool ok_ = false;
};

class Bzip2Stream final : public StreamBase {
public:
    Bzip2Stream(const platform::File& fd, std::uint64_t off, const ZipEntryInfo& info) : StreamBase(fd, off, info) {
        std::memset(&b_, 0, sizeof b_);
        ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
    }
    ~Bzip2Stream() override { if (ok_) BZ2_bzDecompressEnd(&b_); }
    bool ok() const { return ok_; }

protected:
    Result<std::size_t> produce(unsigned char* out, std::size_t cap) override {
        return pump(out, cap, "bzip2", [this](const unsigned char* in, std::size_t n, unsigned char* o, std::size_t c) {
            b_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
            b_.avail_in = static_cast<unsigned>(n);
            b_.next_out = reinterpret_cast<char*>(o);
            b_.avail_out = static_cast<unsigned>(c);
            const int rc = BZ2_bzDecompress(&b_);
            Step st{n - b_.avail_in, c - b_.avail_out, rc == BZ_STREAM_END, std::nullopt};
            if (rc != BZ_OK && rc != BZ_STREAM_END) st.error = "bad data (" + std::to_string(rc) + ")";
            return st;
        });
    }

private:
    bz_stream b_;
    bool ok_ = false;
};

class ZstdStream final : public StreamBase {
public:
    ZstdStream(const platform::File& fd, std::uint64_t off, const ZipEntryInfo& info) : StreamBase(fd, off, info), d_(ZSTD_createDStream()) {}
    ~ZstdStream() override { ZSTD_freeDStream(d_); }
    bool ok() const { return d_ != nullptr; }

protected:
    Result<std::size_t> produce(unsigned char* out, std::size_t cap) override {
        for (;;) {
            ORV_TRY(bool more, refill());
            if (!more && frame_done_) return std::size_t{0};
            ZSTD_inBuffer in{in_, in_len_, 0};
            ZSTD_outBuffer o{out, cap, 0};
            std::size_t rc = ZSTD_decompressStream(d_, &o, &in);
            in_ += in.pos;
            in_len_ -= in.pos;
            if (ZSTD_isError(rc)) return corrupt(std::string("zstd: ") + ZSTD_getErrorName(rc));
            // rc == 0: a frame ended; further frames may follow in the same entry
            frame_done_ = rc == 0;
            if (o.pos > 0) return o.pos;
            if (!more && !frame_done_) return corrupt("zstd stream is truncated");
            if (!more) return std::size_t{0};
        }
    }

private:
    ZSTD_DStream* d_;
    bool frame_done_ = false;
};

template <class S>
Result<std::unique_ptr<ZipEntryStream>> make_stream(const platform::File& fd, std::uint64_t off, const ZipEntryInfo& info) {
    auto s = std::make_unique<S>(fd, off, info);
    if (!s->ok()) return zip_error("zip entry " + info.name + ": decoder could not start");
    return std::unique_ptr<ZipEntryStream>(std::move(s));
}

// Zip64 extended information (0x0001): the fields that are saturated in the record, in order.
bool apply_zip64_extra(const unsigned char* p, std::size_t n, ZipEntryInfo& e, bool usize_sat, bool csize_sat,
                       bool off_sat) {
    std::size_t i = 0;
    while (i + 4 <= n) {
        std::uint16_t id = le16(p + i), len = le16(p + i + 2);
        if (i + 4 + len > n) return false;
        if (id == 0x0001) {
            const unsigned char* q = p + i + 4;
            std::size_t k = 0;
            auto take = [&](std::uint64_t& dst) {
                if (k + 8 > len) return false;
                dst = le64(q + k);
                k += 8;
                return true;
            };
            if (usize_sat && !take(e.uncompressed_size)) return false;
            if (csize_sat && !take(e.compressed_size)) return false;
            if (off_sat && !take(e.local_header_offset)) return false;
            return true;
        }
        i += 4 + len;
    }
    return !(usize_sat || csize_sat || off_sat);
}

}  // namespace

Result<ZipReader> ZipReader::open(const platform::File& fd) {
    auto info = fd.info();
    if (!info) return Error::io_errno(info.failure().raw(), "stat zip archive");
    ZipReader z;
    z.fd_ = &fd;
    z.file_size_ = info->size;
    if (z.file_size_ < 22) return zip_error("not a zip archive: too short");

    // The end record sits in the last 22 + 65535 bytes.
    const std::uint64_t tail_len = std::min<std::uint64_t>(z.file_size_, 22 + 65535);
    std::vector<unsigned char> tail(static_cast<std::size_t>(tail_len));
    int err = 0;
    if (!pread_all(fd, tail.data(), tail.size(), z.file_size_ - tail_len, &err))
        return err ? Error::io_errno(err, "read zip archive") : zip_error("zip archive is truncated");
    std::optional<std::size_t> eocd;
    for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (le32(&tail[i]) == kEocdSig && i + 22 + le16(&tail[i + 20]) <= tail.size()) { eocd = i; break; }
    }
    if (!eocd) return zip_error("not a zip archive: no end of central directory");
    const unsigned char* e = &tail[*eocd];
    const std::uint64_t eocd_pos = z.file_size_ - tail_len + *eocd;
    std::uint64_t count = le16(e + 10);
    std::uint64_t cd_size = le32(e + 12);
    std::uint64_t cd_off = le32(e + 16);
    if (le16(e + 4) != 0 || le16(e + 6) != 0) return zip_error("multi-disk zip archives are not supported");

    if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_off == 0xFFFFFFFF) {
        if (eocd_pos < 20) return zip_error("zip64 locator missing");
        unsigned char loc[20];
        if (!pread_all(fd, loc, sizeof loc, eocd_pos - 20, &err))
            return err ? Error::io_errno(err, "read zip archive") : zip_error("zip archive is truncated");
        if (le32(loc) != kZip64LocatorSig) return zip_error("zip64 locator missing");
        std::uint64_t rec_off = le64(loc + 8);
        unsigned char rec[56];
        if (rec_off > z.file_size_ || !pread_all(fd, rec, sizeof rec, rec_off, &err))
            return err ? Error::io_errno(err, "read zip archive") : zip_error("zip64 end record is truncated");
        if (le32(rec) != kZip64EocdSig) return zip_error("zip64 end record has a bad signature");
        count = le64(rec + 32);
        cd_size = le64(rec + 40);
        cd_off = le64(rec + 48);
    }
    if (cd_off > z.file_size_ || cd_size > z.file_size_ - cd_off) return zip_error("central directory lies outside the archive");
    // 46 bytes per record at least: a count that cannot fit is a damaged directory.
    if (count > cd_size / 46 + 1) return zip_error("central directory entry count is damaged");

    std::vector<unsigned char> cd(static_cast<std::size_t>(cd_size));
    if (!cd.empty() && !pread_all(fd, cd.data(), cd.size(), cd_off, &err))
        return err ? Error::io_errno(err, "read zip archive") : zip_error("central directory is truncated");
    std::size_t pos = 0;
    z.entries_.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        if (pos + 46 > cd.size() || le32(&cd[pos]) != kCentralSig) return zip_error("central directory is damaged");
        const unsigned char* r = &cd[pos];
        ZipEntryInfo info;
        info.flags = le16(r + 8);
        info.method = le16(r + 10);
        info.crc32 = le32(r + 16);
        info.compressed_size = le32(r + 20);
        info.uncompressed_size = le32(r + 24);
        std::size_t name_len = le16(r + 28), extra_len = le16(r + 30), comment_len = le16(r + 32);
        info.local_header_offset = le32(r + 42);
        if (pos + 46 + name_len + extra_len + comment_len > cd.size()) return zip_error("central directory is damaged");
        std::string raw(reinterpret_cast<const char*>(r + 46), name_len);
        info.name = (info.flags & 0x0800) ? raw : cp437_to_utf8(raw);
        if (!apply_zip64_extra(r + 46 + name_len, extra_len, info, info.uncompressed_size == 0xFFFFFFFF,
                               info.compressed_size == 0xFFFFFFFF, info.local_header_offset == 0xFFFFFFFF))
            return zip_error("zip64 extra field is damaged for " + info.name);
        z.entries_.push_back(std::move(info));
        pos += 46 + name_len + extra_len + comment_len;
    }
    return z;
}

Result<std::unique_ptr<ZipEntryStream>> ZipReader::open_entry(std::size_t index) const {
    if (index >= entries_.size()) return zip_error("no zip entry " + std::to_string(index));
    const ZipEntryInfo& info = entries_[index];
    if ((info.flags & 0x0001) || info.method == 99) return zip_error("zip entry " + info.name + " is encrypted");
    if (info.method != 0 && info.method != 8 && info.method != 12 && info.method != 93)
        return zip_error("zip entry " + info.name + ": unsupported compression method " + std::to_string(info.method));
    unsigned char lh[30];
    int err = 0;
    if (info.local_header_offset > file_size_ || !pread_all(*fd_, lh, sizeof lh, info.local_header_offset, &err))
        return err ? Error::io_errno(err, "read zip archive") : zip_error("zip entry " + info.name + ": local header is truncated");
    if (le32(lh) != kLocalSig) return zip_error("zip entry " + info.name + ": bad local header");
    const std::uint64_t data_off = info.local_header_offset + 30 + le16(lh + 26) + le16(lh + 28);
    if (data_off > file_size_ || info.compressed_size > file_size_ - data_off)
        return zip_error("zip entry " + info.name + ": data lies outside the archive");
    if (info.method == 0 && info.compressed_size != info.uncompressed_size)
        return zip_error("zip entry " + info.name + ": stored sizes differ");
    switch (info.method) {
        case 0: return make_stream<StoredStream>(*fd_, data_off, info);
        case 8: return make_stream<DeflateStream>(*fd_, data_off, info);
        case 12: return make_stream<Bzip2Stream>(*fd_, data_off, info);
        default: return make_stream<ZstdStream>(*fd_, data_off, info);
    }
}

}  // namespace orv::download
