#include "tact/manifests.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/text.hpp"

namespace orv::tact {

namespace {

bool has_signature(Bytes d, const char* sig) { return d.size() >= 2 && d[0] == sig[0] && d[1] == sig[1]; }

Error cut_number() { return Error::msg("таблица TACT: обрыв числа"); }
Error cut_key() { return Error::msg("таблица TACT: обрыв ключа"); }

// T tags from pos: name, 2-byte type, mask of ceil(n / 8) bytes. Advances pos past the block.
Result<void> read_tags(Bytes d, std::uint64_t& pos, std::uint32_t tag_count, std::uint32_t entry_count,
                       const char* cut_mask_text, std::vector<Tag>& tags, std::vector<TagMask>& masks) {
    const std::uint64_t mask_len = (std::uint64_t{entry_count} + 7) / 8;
    for (std::uint32_t t = 0; t < tag_count; ++t) {
        ORV_TRY(auto name, read_zstring(d, static_cast<std::size_t>(pos)));
        ByteReader r(d);
        r.seek(name.second);
        auto kind = r.be16();
        if (!kind) return cut_number();
        auto mask = r.take(mask_len);
        if (!mask) return Error::msg(cut_mask_text);
        tags.push_back(Tag{std::move(name.first), *kind});
        masks.emplace_back(mask->begin(), mask->end());
        pos = r.pos();
    }
    return ok();
}

}  // namespace

Result<std::pair<std::string, std::size_t>> read_zstring(Bytes d, std::size_t offset) {
    if (offset < d.size()) {
        const void* nul = std::memchr(d.data() + offset, 0, d.size() - offset);
        if (nul) {
            std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - d.data());
            return std::pair{text::utf8_lossy(d.subspan(offset, end - offset)), end + 1};
        }
    }
    return Error::msg("таблица TACT: строка без терминатора");
}

Result<DownloadManifest> parse_download_manifest(Bytes d) {
    if (d.size() < 11 || !has_signature(d, "DL")) return Error::msg("download: не DL-таблица");
    ByteReader r(d);
    r.skip(2);
    const unsigned version = *r.u8();
    const unsigned key_len = *r.u8();
    const bool checksummed = *r.u8() != 0;
    const std::uint32_t count = *r.be32();
    const std::uint16_t tag_count = *r.be16();
    unsigned flag_bytes = 0;
    if (version >= 2 && d.size() > 11) flag_bytes = d[11];
    const std::uint64_t header = version <= 1 ? 11 : version == 2 ? 12 : 16;
    const std::uint64_t entry_len = key_len + 5 + 1 + (checksummed ? 4 : 0) + flag_bytes;
    const std::uint64_t tags_at = header + std::uint64_t{count} * entry_len;
    if (d.size() < tags_at) return Error::msg("download: записи выходят за пределы");

    DownloadManifest m;
    std::uint64_t pos = tags_at;
    ORV_CHECK(read_tags(d, pos, tag_count, count, "download: обрыв маски тега", m.tags, m.masks));

    // The entries were bounded by the length check above, so the count is safe to reserve.
    m.entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = header + std::uint64_t{i} * entry_len;
        if (at + 16 > d.size()) return cut_key();
        ByteReader er(d);
        er.seek(at + key_len);
        auto size = er.be40();
        if (!size) return cut_number();
        m.entries.push_back(DownloadEntry{key16(d.subspan(static_cast<std::size_t>(at))), *size});
    }
    return m;
}

Result<InstallManifest> parse_install_manifest(Bytes d) {
    if (d.size() < 10 || !has_signature(d, "IN")) return Error::msg("install: не IN-таблица");
    if (d[3] != 16) return Error::msg("install: неподдерживаемый размер ключа");
    ByteReader r(d);
    r.seek(4);
    const std::uint16_t tag_count = *r.be16();
    const std::uint32_t count = *r.be32();

    InstallManifest m;
    std::uint64_t pos = 10;
    ORV_CHECK(read_tags(d, pos, tag_count, count, "install: обрыв маски тега", m.tags, m.masks));

    // Each entry takes at least a NUL, a key and a size.
    constexpr std::uint64_t kMinEntry = 1 + 16 + 4;
    if (std::uint64_t{count} * kMinEntry <= d.size() - pos) m.entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        ORV_TRY(auto path, read_zstring(d, static_cast<std::size_t>(pos)));
        ByteReader er(d);
        er.seek(path.second);
        auto key = er.take(16);
        if (!key) return cut_key();
        auto size = er.be32();
        if (!size) return cut_number();
        m.entries.push_back(InstallEntry{std::move(path.first), key16(*key), *size});
        pos = er.pos();
    }
    return m;
}

Result<EncodingTable> parse_encoding(Bytes d) {
    if (d.size() < 22 || !has_signature(d, "EN")) return Error::msg("encoding: не EN-таблица");
    ByteReader r(d);
    r.seek(3);
    const unsigned ckey_len = *r.u8();
    const unsigned ekey_len = *r.u8();
    const std::uint16_t page_kib = *r.be16();
    if (ckey_len != 16 || ekey_len != 16 || page_kib == 0) return Error::msg("encoding: неподдерживаемый размер ключа");
    r.seek(9);
    const std::uint32_t pages = *r.be32();
    r.seek(18);
    const std::uint32_t spec_size = *r.be32();
    EncodingTable table;
    if (pages == 0) return table;

    const std::uint64_t page_len = std::uint64_t{page_kib} * 1024;
    const std::uint64_t first = 22 + std::uint64_t{spec_size} + 32 * std::uint64_t{pages};
    // Refusing is all-or-nothing, so the last page's end decides for every page.
    if (first + std::uint64_t{pages} * page_len > d.size()) return Error::msg("encoding: страница выходит за пределы");
    table.reserve(static_cast<std::size_t>(pages) * 40);
    for (std::uint32_t p = 0; p < pages; ++p) {
        const std::uint64_t start = first + p * page_len;
        const std::uint64_t end = start + page_len;
        std::uint64_t at = start;
        while (at + 38 <= end) {
            const std::size_t i = static_cast<std::size_t>(at);
            const unsigned keys = d[i];
            if (keys == 0) break;
            table.insert_or_assign(key16(d.subspan(i + 6)), key16(d.subspan(i + 22)));
            at += 22 + 16 * std::uint64_t{keys};
        }
    }
    return table;
}

TagSelector::TagSelector(const std::vector<Tag>& tags, const std::vector<TagMask>& masks, WantedTags wanted) {
    std::map<std::uint16_t, std::size_t> group_of_kind;
    for (std::size_t t = 0; t < tags.size() && t < masks.size(); ++t) {
        if (std::find(wanted.begin(), wanted.end(), tags[t].name) == wanted.end()) continue;
        auto [it, fresh] = group_of_kind.try_emplace(tags[t].kind, groups_.size());
        if (fresh) groups_.emplace_back();
        groups_[it->second].push_back(&masks[t]);
    }
}

bool TagSelector::matches(std::size_t entry) const {
    const std::size_t byte = entry / 8;
    const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (entry % 8));
    for (const auto& group : groups_) {
        bool any = std::any_of(group.begin(), group.end(),
                               [&](const TagMask* m) { return byte < m->size() && ((*m)[byte] & bit); });
        if (!any) return false;
    }
    return true;
}

bool entry_matches_tags(const std::vector<Tag>& tags, const std::vector<TagMask>& masks, std::size_t entry,
                        WantedTags wanted) {
    return TagSelector(tags, masks, wanted).matches(entry);
}

std::vector<DownloadEntry> select_download_entries(const DownloadManifest& m, WantedTags wanted) {
    TagSelector selector(m.tags, m.masks, wanted);
    std::vector<DownloadEntry> out;
    for (std::size_t i = 0; i < m.entries.size(); ++i)
        if (selector.matches(i)) out.push_back(m.entries[i]);
    return out;
}

LooseFileCursor::LooseFileCursor(const InstallManifest& manifest, WantedTags wanted, const EncodingTable& encoding)
    : manifest_(manifest), encoding_(encoding), selector_(manifest.tags, manifest.masks, wanted) {}

std::optional<LooseFile> LooseFileCursor::next_loose_file() {
    while (next_ < manifest_.entries.size()) {
        const std::size_t i = next_++;
        const InstallEntry& e = manifest_.entries[i];
        if (!selector_.matches(i)) continue;
        auto it = encoding_.find(e.ckey);
        if (it == encoding_.end()) continue;
        return LooseFile{e.path, it->second};
    }
    return std::nullopt;
}

std::vector<LooseFile> select_loose_files(const InstallManifest& manifest, WantedTags wanted,
                                          const EncodingTable& encoding) {
    LooseFileCursor cursor(manifest, wanted, encoding);
    std::vector<LooseFile> out;
    while (auto f = cursor.next_loose_file()) out.push_back(std::move(*f));
    return out;
}

}  // namespace orv::tact
