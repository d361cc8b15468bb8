#include "download/hash.hpp"

#include <memory>

#include <openssl/evp.h>

#include "core/hex.hpp"
#include "core/text.hpp"
#include "platform/file.hpp"

namespace orv::download {
namespace {

struct Sha256 {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Sha256() { if (ctx) EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx); }
    void update(const unsigned char* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, md, &len);
        return to_hex(std::span<const std::uint8_t>(md, len));
    }
};

Result<platform::File> open_read(const std::filesystem::path& path) {
    auto f = platform::File::open(path, platform::OpenOptions::reading());
    if (!f) return Error::io_errno(f.failure().raw(), "open " + path.string());
    return std::move(f).value();
}

// One read (at `*at` when given, moving it on); 0 at the end of the file.
Result<std::size_t> read_some(platform::File& f, unsigned char* buf, std::size_t n, std::uint64_t* at) {
    char* p = reinterpret_cast<char*>(buf);
    auto r = at ? f.read_at(*at, p, n) : f.read_some(p, n);
    if (!r) return Error::io_errno(r.failure().raw(), "read " + f.path().string());
    if (at) *at += *r;
    return *r;
}

bool is_hex64(std::string_view s) { return s.size() == 64 && is_hex(s); }

}  // namespace

bool digest_equal(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

Result<std::optional<std::string>> hash_file(const std::filesystem::path& path,
                                             const std::function<bool()>& should_stop) {
    ORV_TRY(platform::File file, open_read(path));
    Sha256 sha;
    if (!sha.ctx) return Error::io("sha256: no digest context");
    auto buf = std::make_unique_for_overwrite<unsigned char[]>(kHashBlock);
    std::uint64_t since_check = 0;
    for (;;) {
        ORV_TRY(std::size_t n, read_some(file, buf.get(), kHashBlock, nullptr));
        if (n == 0) break;
        sha.update(buf.get(), n);
        since_check += n;
        if (since_check >= kHashStopEvery) {
            if (should_stop && should_stop()) return std::optional<std::string>{};
            since_check = 0;
        }
    }
    return std::optional<std::string>{sha.hex()};
}

std::optional<std::vector<Piece>> manifest_pieces(const ManifestEntry& entry) {
    if (!entry.chunk_size || *entry.chunk_size == 0) return std::nullopt;
    const std::uint64_t cs = *entry.chunk_size;
    const std::uint64_t count = entry.size / cs + (entry.size % cs != 0 ? 1 : 0);
    if (count == 0 || entry.chunks.size() != count) return std::nullopt;
    std::vector<Piece> out;
    out.reserve(entry.chunks.size());
    for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
        if (!is_hex64(entry.chunks[i])) return std::nullopt;
        std::uint64_t start = static_cast<std::uint64_t>(i) * cs;
        std::uint64_t end = entry.size - start < cs ? entry.size : start + cs;
        out.push_back(Piece{entry.chunks[i], start, end});
    }
    return out;
}

Result<std::optional<std::vector<std::size_t>>> hash_pieces(const std::filesystem::path& path,
                                                            const std::vector<Piece>& pieces,
                                                            const std::function<bool()>& cancelled) {
    ORV_TRY(platform::File file, open_read(path));
    auto buf = std::make_unique_for_overwrite<unsigned char[]>(kHashBlock);
    std::vector<std::size_t> damaged;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (cancelled && cancelled()) return std::optional<std::vector<std::size_t>>{};
        const Piece& p = pieces[i];
        Sha256 sha;
        if (!sha.ctx) return Error::io("sha256: no digest context");
        std::uint64_t at = p.start;
        bool short_file = false;
        while (at < p.end) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kHashBlock, p.end - at));
            ORV_TRY(std::size_t n, read_some(file, buf.get(), want, &at));
            if (n == 0) { short_file = true; break; }
            sha.update(buf.get(), n);
        }
        if (short_file || !digest_equal(sha.hex(), p.sha256)) damaged.push_back(i);
    }
    return std::optional<std::vector<std::size_t>>{std::move(damaged)};
}

std::uint64_t sum_damaged_bytes(const std::vector<std::size_t>& damaged, const std::vector<Piece>& pieces) {
    std::uint64_t sum = 0;
    for (std::size_t i : damaged)
        if (i < pieces.size()) sum += pieces[i].end - pieces[i].start;
    return sum;
}

}  // namespace orv::download
