#include "tact/casc.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/log.hpp"

namespace orv::tact {

namespace fs = std::filesystem;

CascPrefix casc_prefix(const Key16& key) {
    CascPrefix p{};
    std::copy_n(key.begin(), p.size(), p.begin());
    return p;
}

std::size_t CascPrefixHash::operator()(const CascPrefix& p) const noexcept {
    // Keys are digests already; their leading bytes spread well.
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return static_cast<std::size_t>(v ^ p[8]);
}

std::string casc_data_file_name(std::uint16_t number) { return fmt::format("data.{:03}", number); }

std::string casc_index_file_name(int bucket) { return fmt::format("{:02x}00000000.idx", bucket); }

// ---------------------------------------------------------------------------------------------
// lookup3

namespace {

constexpr std::uint32_t rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
}

void final_mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
}

}  // namespace

void hash_lookup3_pair(Bytes data, std::uint32_t& pc, std::uint32_t& pb) {
    std::uint32_t a = 0xdeadbeefu + static_cast<std::uint32_t>(data.size()) + pc;
    std::uint32_t b = a;
    std::uint32_t c = a + pb;
    const std::uint8_t* k = data.data();
    std::size_t n = data.size();
    auto word = [](const std::uint8_t* p, std::size_t len) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < len; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
        return v;
    };
    // A last block of exactly 12 bytes goes to the final mix, not to mix().
    while (n > 12) {
        a += word(k, 4);
        b += word(k + 4, 4);
        c += word(k + 8, 4);
        mix(a, b, c);
        k += 12;
        n -= 12;
    }
    if (n == 0) {
        pc = c;
        pb = b;
        return;
    }
    a += word(k, std::min<std::size_t>(n, 4));
    if (n > 4) b += word(k + 4, std::min<std::size_t>(n - 4, 4));
    if (n > 8) c += word(k + 8, n - 8);
    final_mix(a, b, c);
    pc = c;
    pb = b;
}

std::uint32_t hash_lookup3(Bytes data) {
    std::uint32_t c = 0, b = 0;
    hash_lookup3_pair(data, c, b);
    return c;
}

// ---------------------------------------------------------------------------------------------
// bucket files

int casc_bucket(const Key16& key) {
    std::uint8_t x = 0;
    for (int i = 0; i < 9; ++i) x ^= key[i];
    return (x & 0x0f) ^ (x >> 4);
}

void sort_index_entries(std::vector<CascIndexEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const CascIndexEntry& l, const CascIndexEntry& r) {
        return std::memcmp(l.key.data(), r.key.data(), 9) < 0;
    });
}

std::string build_casc_index_file(int bucket, std::vector<CascIndexEntry> entries) {
    sort_index_entries(entries);
    std::string out;
    out.reserve(40 + 18 * entries.size());
    std::string header;
    put_le(header, 7, 2);
    header.push_back(static_cast<char>(bucket));
    header.push_back(0);   // extra bytes per entry
    header.push_back(4);   // size field width
    header.push_back(5);   // location field width
    header.push_back(9);   // key field width
    header.push_back(30);  // offset bits of the location
    put_le(header, 0xFFC0000000ull, 8);

    std::string block;
    block.reserve(18 * entries.size());
    for (const auto& e : entries) {
        block.append(reinterpret_cast<const char*>(e.key.data()), 9);
        put_be(block, (static_cast<std::uint64_t>(e.data_number) << 30) | e.offset, 5);
        put_le(block, e.size, 4);
    }

    put_le(out, 16, 4);
    put_le(out, hash_lookup3(as_bytes(header)), 4);
    out += header;
    out.append(8, '\0');
    put_le(out, block.size(), 4);
    put_le(out, hash_lookup3(as_bytes(block)), 4);
    out += block;
    return out;
}

namespace {

constexpr const char* kNoDataNumberLeft = "CASC: достигнут предел числа data-файлов";

// The entries of one bucket file, or nullopt when the file must be rebuilt.
std::optional<std::vector<CascIndexEntry>> parse_index_file(Bytes data) {
    ByteReader r(data);
    if (data.size() < 40) return std::nullopt;  // "idx: слишком мал"
    std::uint64_t h = *r.le32();
    if (8 + h > data.size()) return std::nullopt;  // "idx: обрыв заголовка"
    r.seek(8);
    if (h < 8 || *r.le16() != 7) return std::nullopt;  // "idx: неподдерживаемая версия"
    if (data[12] != 4 || data[13] != 5 || data[14] != 9) return std::nullopt;  // "idx: неподдерживаемая раскладка"
    std::uint64_t e = (8 + h + 15) / 16 * 16;
    if (e + 4 > data.size()) return std::nullopt;  // "idx: обрыв размера записей"
    r.seek(e);
    std::uint64_t s = *r.le32();
    if (e + 8 + s > data.size()) return std::nullopt;  // "idx: обрыв блока записей"
    unsigned w = data[15] & 63;
    r.seek(e + 8);
    std::vector<CascIndexEntry> out;
    out.reserve(static_cast<std::size_t>(s / 18));
    for (std::uint64_t i = 0; i < s / 18; ++i) {
        CascIndexEntry ent;
        auto key = r.take(9);
        std::copy(key->begin(), key->end(), ent.key.begin());
        std::uint64_t v = *r.be40();
        // A width of 40 or more leaves the whole location as offset.
        std::uint64_t number = w >= 40 ? 0 : v >> w;
        std::uint64_t mask = w >= 64 ? ~0ull : (1ull << w) - 1;
        ent.data_number = static_cast<std::uint16_t>(number);
        ent.offset = static_cast<std::uint32_t>(v & mask);
        ent.size = *r.le32();
        out.push_back(ent);
    }
    return out;
}

Result<CascDataFile> open_data_file(const fs::path& dir, std::uint16_t number, std::uint64_t& length) {
    fs::path p = dir / casc_data_file_name(number);
    auto opened = platform::File::open(p, platform::OpenOptions::appending());
    if (!opened) return Error::io_errno(opened.failure().raw(), "открытие " + p.string());
    auto info = opened->info();
    if (!info) return Error::io_errno(info.failure().raw(), "размер " + p.string());
    length = info->size;
    return std::move(opened).value();
}

Result<void> write_all(CascDataFile& file, const std::uint8_t* p, std::size_t n, const fs::path& what) {
    if (auto w = file.write_all(p, n); !w) return Error::io_errno(w.failure().raw(), "запись " + what.string());
    return ok();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the store

Result<CascStore> open_casc_storage(const fs::path& data_dir) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return Error::io(ec, "создание " + data_dir.string());

    CascStore store;
    store.data_dir = data_dir;

    // Name order, so that "the first file read wins" does not depend on the file system.
    std::vector<fs::path> index_files;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == ".idx") index_files.push_back(p);
    }
    std::sort(index_files.begin(), index_files.end());

    std::vector<CascIndexEntry> read;
    for (const auto& p : index_files) {
        auto bytes = read_file(p);
        auto parsed = bytes ? parse_index_file(as_bytes(*bytes)) : std::nullopt;
        if (!parsed) {
            log::warn(log::kTactCasc, "индекс не прочитан, пересоберём", {log::field("path", p)});
            continue;
        }
        read.insert(read.end(), parsed->begin(), parsed->end());
    }

    // An entry is trusted only when its whole record lies inside an existing data file;
    // anything else (a crash before the data reached the disk, a deleted file) is fetched again.
    std::map<std::uint16_t, std::optional<std::uint64_t>> lengths;
    auto length_of = [&](std::uint16_t n) -> std::optional<std::uint64_t> {
        auto it = lengths.find(n);
        if (it != lengths.end()) return it->second;
        std::optional<std::uint64_t> len;
        auto info = platform::file_info(data_dir / casc_data_file_name(n));
        if (info && info->type == platform::FileType::Regular) len = info->size;
        lengths.emplace(n, len);
        return len;
    };
    std::uint64_t dropped = 0;
    for (const auto& e : read) {
        auto len = length_of(e.data_number);
        // Locations we cannot write back in 30 + 10 bits are dropped as well.
        bool fits = len && std::uint64_t{e.offset} + e.size <= *len && e.offset < kCascDataFileLimit &&
                    e.data_number <= kCascMaxDataNumber;
        if (!fits) {
            ++dropped;
            continue;
        }
        if (store.keys.insert(casc_prefix(e.key)).second) store.entries.push_back(e);
    }
    if (dropped > 0)
        log::warn(log::kTactCasc, "записи индекса без данных, скачаем заново", {log::field("dropped", dropped)});

    std::uint16_t n = 0;
    while (n < 0xFFFF) {
        fs::path next = data_dir / casc_data_file_name(static_cast<std::uint16_t>(n + 1));
        std::error_code sec;
        auto st = fs::status(next, sec);
        if (sec || !fs::exists(st)) break;
        ++n;
    }
    ORV_TRY(store.data_file, open_data_file(data_dir, n, store.offset));
    store.data_number = n;

    if (!store.entries.empty())
        log::info(log::kTactCasc, "хранилище продолжено",
                  {log::field("blobs", store.entries.size()), log::field("archive", n),
                   log::field("offset", store.offset)});
    return store;
}

Result<void> append_blob(CascStore& store, const Key16& key, Bytes blob) {
    if (store.holds(key)) return ok();
    if (blob.size() > kCascMaxBlob) return Error::msg("CASC: блоб не помещается в data-файл");
    const std::uint64_t record = kCascRecordHeader + blob.size();

    if (!store.data_file.is_open()) {
        std::uint64_t len = 0;
        ORV_TRY(store.data_file, open_data_file(store.data_dir, store.data_number, len));
        store.offset = len;
    }
    // Move on until the record fits: a later file may already exist and be nearly full.
    while (store.offset + record > kCascDataFileLimit) {
        if (store.data_number >= kCascMaxDataNumber) return Error::msg(kNoDataNumberLeft);
        (void)store.data_file.flush();
        const auto next = static_cast<std::uint16_t>(store.data_number + 1);
        std::uint64_t len = 0;
        ORV_TRY(auto file, open_data_file(store.data_dir, next, len));
        store.data_file = std::move(file);
        store.data_number = next;
        store.offset = len;
    }
    if (store.data_number > kCascMaxDataNumber) return Error::msg(kNoDataNumberLeft);

    std::array<std::uint8_t, kCascRecordHeader> header{};
    std::reverse_copy(key.begin(), key.end(), header.begin());
    const auto size = static_cast<std::uint32_t>(record);
    for (int i = 0; i < 4; ++i) header[16 + i] = static_cast<std::uint8_t>(size >> (8 * i));

    const fs::path path = store.data_dir / casc_data_file_name(store.data_number);
    auto r = write_all(store.data_file, header.data(), header.size(), path);
    if (r) r = write_all(store.data_file, blob.data(), blob.size(), path);
    if (!r) {
        // Keep `offset` equal to the file length: cut off a half-written record.
        if (!store.data_file.truncate(store.offset)) (void)store.data_file.close();
        return r;
    }

    CascIndexEntry e;
    e.key = key;
    e.offset = static_cast<std::uint32_t>(store.offset);
    e.size = size;
    e.data_number = store.data_number;
    store.entries.push_back(e);
    store.keys.insert(casc_prefix(key));
    store.offset += record;
    return ok();
}

Result<void> write_casc_indexes(CascStore& store) {
    // The data must be on disk before an index points into it.
    if (store.data_file.is_open()) {
        if (auto f = store.data_file.flush(); !f)
            return Error::io_errno(f.failure().raw(),
                                   "сброс " + (store.data_dir / casc_data_file_name(store.data_number)).string());
    }

    std::array<std::vector<CascIndexEntry>, kCascBuckets> buckets;
    for (const auto& e : store.entries) buckets[static_cast<std::size_t>(casc_bucket(e.key))].push_back(e);
    for (int b = 0; b < kCascBuckets; ++b) {
        std::string file = build_casc_index_file(b, std::move(buckets[static_cast<std::size_t>(b)]));
        // Through a ".tmp" sibling: a crash or a full disk mid-write keeps the previous index.
        ORV_CHECK(write_file_atomic(store.data_dir / casc_index_file_name(b), file));
    }
    (void)store.data_file.close();
    return ok();
}

}  // namespace orv::tact
