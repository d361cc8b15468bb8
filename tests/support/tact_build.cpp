/*
 * Builds a small CDN in memory from file specs: contents become blobs, blobs go into archives or
 * stand alone, and indexes, manifests, an encoding table and two configs describe them. Names
 * derive from MD5 hashes of finished bytes, so work runs from the inside out: a blob before its
 * key, an archive before its name, a manifest before the build config that quotes it. The writers
 * keep the order they are given; make_build sorts rows by key where an index or table needs it.
 */
#include "support/tact_build.hpp"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

#include "tact/byte_reader.hpp"
#include "tact/endpoints.hpp"
#include "core/text.hpp"

namespace orv::testgen {

using tact::put_be;
using tact::put_le;

std::string hex(const Key16& k) { return tact::to_hex(k); }
Key16 md5_of(std::string_view data) { return tact::md5(tact::as_bytes(data)); }

static void put_key(std::string& out, const Key16& k) { out.append(reinterpret_cast<const char*>(k.data()), k.size()); }

// compressBound gives the worst-case size for the buffer; compress2 then overwrites len with the
// real size, and the string is cut to that.
std::string zlib_compress(std::string_view data) {
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::string out(len, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(len);
    return out;
}

// Only 'Z' changes the content. Any other mode letter is written as given, in front of the raw
// bytes.
std::string blte_chunk(char mode, std::string_view content) {
    std::string out(1, mode);
    out += mode == 'Z' ? zlib_compress(content) : std::string(content);
    return out;
}

std::string blte_from_chunks(const std::vector<std::string>& chunks, bool table) {
    std::string out = "BLTE";
    if (!table) {
        if (chunks.size() != 1) throw std::invalid_argument("a blob without a table has one chunk");
        // A header size of zero marks a blob without a chunk table; the single chunk follows at
        // once.
        put_be(out, 0, 4);
        return out + chunks[0];
    }
    // The header size covers magic, size field, flag byte and 3-byte count (4 + 4 + 1 + 3 = 12),
    // plus 24 bytes per chunk for two sizes and an MD5. Two chunks give 60.
    put_be(out, 12 + 24 * chunks.size(), 4);
    out.push_back('\x0F');
    put_be(out, chunks.size(), 3);
    for (const auto& c : chunks) {
        put_be(out, c.size(), 4);
        put_be(out, c.empty() ? 0 : c.size() - 1, 4);  // decoded size: never read, any value does
        // The hash covers the chunk as stored, mode byte included, not the decoded content.
        put_key(out, md5_of(c));
    }
    for (const auto& c : chunks) out += c;
    return out;
}

std::string encode_blte(std::string_view content, const BlteStyle& style) {
    std::vector<std::string> chunks;
    // Empty content needs this branch: the loop below would produce no chunk at all. With a chunk
    // size of 4, ten bytes become chunks of 4, 4 and 2 before encoding.
    if (style.chunk_size == 0 || content.empty()) {
        chunks.push_back(blte_chunk(style.mode, content));
    } else {
        for (std::size_t at = 0; at < content.size(); at += style.chunk_size)
            chunks.push_back(blte_chunk(style.mode, content.substr(at, style.chunk_size)));
    }
    if (!style.table && chunks.size() > 1) throw std::invalid_argument("several chunks need a table");
    return blte_from_chunks(chunks, style.table);
}

static void put_tags(std::string& out, const std::vector<TagBits>& tags, std::size_t entries) {
    for (const auto& t : tags) {
        out += t.tag.name;
        out.push_back('\0');
        put_be(out, t.tag.kind, 2);
        // One bit per entry, highest bit first, rounded up to whole bytes. With 10 entries the
        // mask has 2 bytes, and entry 9 sets 0x40 in the second. Missing bits stay zero and
        // surplus ones are ignored.
        std::string mask((entries + 7) / 8, '\0');
        for (std::size_t i = 0; i < t.bits.size() && i < entries; ++i)
            if (t.bits[i]) mask[i / 8] = static_cast<char>(mask[i / 8] | (0x80 >> (i % 8)));
        out += mask;
    }
}

// The layout grows with the version: from 2 on, the header states the number of flag bytes and
// each entry carries that many; from 3 on, the header gains four zero bytes. Tags come after the
// entries, and bit i of a mask belongs to entry i, so both lists must share one order.
std::string write_download_manifest(const std::vector<DownloadRecord>& entries, const std::vector<TagBits>& tags,
                                    const DownloadLayout& layout) {
    std::string out = "DL";
    out.push_back(static_cast<char>(layout.version));
    out.push_back(16);
    out.push_back(layout.checksums ? 1 : 0);
    put_be(out, entries.size(), 4);
    put_be(out, tags.size(), 2);
    if (layout.version >= 2) out.push_back(static_cast<char>(layout.flag_bytes));
    if (layout.version >= 3) put_be(out, 0, 4);
    for (const auto& e : entries) {
        put_key(out, e.ekey);
        put_be(out, e.size, 5);
        out.push_back('\0');
        // A fixed filler, not a checksum computed from the blob.
        if (layout.checksums) put_be(out, 0xC0FFEE, 4);
        if (layout.version >= 2) out.append(layout.flag_bytes, '\x01');
    }
    put_tags(out, tags, entries.size());
    return out;
}

// Unlike the download manifest, this one puts the tag count before the entry count and the tags
// before the entries.
std::string write_install_manifest(const std::vector<InstallRecord>& entries, const std::vector<TagBits>& tags) {
    std::string out = "IN";
    out.push_back(1);
    out.push_back(16);
    put_be(out, tags.size(), 2);
    put_be(out, entries.size(), 4);
    put_tags(out, tags, entries.size());
    for (const auto& e : entries) {
        out += e.path;
        out.push_back('\0');
        put_key(out, e.ckey);
        put_be(out, e.size, 4);
    }
    return out;
}

// Entries must arrive sorted by content key, because each page is listed under the first key it
// holds. An entry takes 38 bytes and never straddles pages: a 1 KiB page holds 26 of them (988
// bytes) and the remaining 36 bytes are padding.
std::string write_encoding_table(const std::vector<std::pair<Key16, Key16>>& entries, unsigned page_kib) {
    const std::size_t page_len = std::size_t{page_kib} * 1024;
    constexpr std::size_t kEntry = 1 + 5 + 16 + 16;
    std::vector<std::string> pages;
    std::vector<Key16> first_keys;
    for (const auto& [ckey, ekey] : entries) {
        if (pages.empty() || pages.back().size() + kEntry > page_len) {
            pages.emplace_back();
            first_keys.push_back(ckey);
        }
        std::string& p = pages.back();
        p.push_back(1);
        put_be(p, 0, 5);
        put_key(p, ckey);
        put_key(p, ekey);
    }
    const std::string spec = "z";
    std::string out = "EN";
    out.push_back(1);
    out.push_back(16);
    out.push_back(16);
    put_be(out, page_kib, 2);
    put_be(out, 4, 2);
    put_be(out, pages.size(), 4);
    put_be(out, 0, 4);
    out.push_back('\0');
    // The length counts the terminating NUL, so "z" is written as 2.
    put_be(out, spec.size() + 1, 4);
    out += spec;
    out.push_back('\0');
    // Padding must come before the hashing below, since a page's MD5 covers its full length.
    for (auto& p : pages) p.resize(page_len, '\0');
    for (std::size_t i = 0; i < pages.size(); ++i) {
        put_key(out, first_keys[i]);
        put_key(out, md5_of(pages[i]));
    }
    for (const auto& p : pages) out += p;
    return out;
}

// Entries must be sorted by key, as the table of contents names each block by its last key. The
// block must have room for at least one entry, or per_block is zero and the division by it fails.
// With 4-byte sizes and offsets an entry takes 24 bytes, a 4 KiB block holds 170, and 171 entries
// need two blocks.
std::string write_archive_index(const std::vector<tact::ArchiveIndexEntry>& entries, const IndexLayout& l) {
    const std::size_t block_len = std::size_t{l.block_kib} * 1024;
    const std::size_t entry_len = 16 + l.size_width + l.offset_width;
    const std::size_t per_block = block_len / entry_len;
    const std::size_t blocks = (entries.size() + per_block - 1) / per_block;
    std::string out, toc;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::string block;
        std::size_t last = std::min(entries.size(), (b + 1) * per_block);
        for (std::size_t i = b * per_block; i < last; ++i) {
            put_key(block, entries[i].ekey);
            put_be(block, entries[i].size, l.size_width);
            put_be(block, entries[i].offset, l.offset_width);
        }
        // Blocks are filled up to full length first, so the hash in the table of contents covers
        // the padding too.
        block.resize(block_len, '\0');
        put_key(toc, entries[last - 1].ekey);
        toc.append(reinterpret_cast<const char*>(md5_of(block).data()), l.hash_width);
        out += block;
    }
    out += toc;
    out.append(reinterpret_cast<const char*>(md5_of(toc).data()), 8);
    out.push_back(1);
    out.append(2, '\0');
    out.push_back(static_cast<char>(l.block_kib));
    out.push_back(static_cast<char>(l.offset_width));
    out.push_back(static_cast<char>(l.size_width));
    out.push_back(16);
    out.push_back(static_cast<char>(l.hash_width));
    // This count is little-endian, unlike the other numbers written here.
    put_le(out, entries.size(), 4);
    out.append(8, '\0');
    return out;
}

std::string write_cdns_table(const std::vector<CdnsRow>& rows) {
    std::string out = "Name!STRING:0|Path!STRING:0|Hosts!STRING:0|Servers!STRING:0|ConfigPath!STRING:0\n## seqn = 1\n";
    for (const auto& r : rows) {
        std::string servers;
        for (const auto& host : text::split_space(r.hosts)) {
            if (!servers.empty()) servers += ' ';
            servers.append("http://").append(host).append("/");
        }
        out += r.name + "|" + r.path + "|" + r.hosts + "|" + servers + "|" + r.path + "/configs\n";
    }
    return out;
}

static std::string object_path(const std::string& cdn_path, const char* kind, const std::string& name) {
    return tact::cdn_object_path(cdn_path, kind, name).value();
}

// Bits follow the order of the files passed in, which must be the order of the manifest's entries.
static std::vector<TagBits> tag_bits(const std::vector<TagDef>& tags, const std::vector<const FileSpec*>& files) {
    std::vector<TagBits> out;
    for (const auto& t : tags) {
        TagBits tb{t, {}};
        for (const FileSpec* f : files)
            tb.bits.push_back(std::find(f->tags.begin(), f->tags.end(), t.name) != f->tags.end());
        out.push_back(std::move(tb));
    }
    return out;
}

Build make_build(const BuildSpec& spec) {
    Build b;
    for (const auto& f : spec.files) {
        BuiltFile bf;
        bf.spec = f;
        bf.ckey = md5_of(f.content);
        bf.blob = encode_blte(f.content, f.blte);
        bf.ekey = md5_of(bf.blob);
        // The optional 30-byte header is put in front only after the key was taken, so the key
        // still hashes the bare blob while offsets and index sizes count the served bytes.
        bf.served = f.store_header ? std::string(30, '\x11') + bf.blob : bf.blob;
        b.files.push_back(std::move(bf));
    }

    // Archives of files_per_archive blobs each, with their indexes sorted by key.
    std::vector<BuiltFile*> archived, standalone;
    // These pointers stay valid because b.files no longer grows. Unlisted files land in neither
    // list, so no object or index entry is made for them, yet the manifests below still name them.
    for (auto& f : b.files)
        if (!f.spec.unlisted) (f.spec.archived ? archived : standalone).push_back(&f);
    // At least one, or the loop below would never advance.
    const std::size_t per = std::max<std::size_t>(spec.files_per_archive, 1);
    for (std::size_t at = 0; at < archived.size(); at += per) {
        std::string data;
        std::vector<tact::ArchiveIndexEntry> index;
        // The position in b.archives, which is also the order of names in the CDN config.
        const auto pos = static_cast<std::uint16_t>(b.archives.size());
        const std::size_t end = std::min(archived.size(), at + per);
        for (std::size_t i = at; i < end; ++i) {
            BuiltFile& f = *archived[i];
            f.archive = pos;
            f.offset = static_cast<std::uint32_t>(data.size());
            index.push_back({f.ekey, f.offset, static_cast<std::uint32_t>(f.served.size())});
            data += f.served;
        }
        if (end == archived.size()) {
            // The last archive also carries the files asked to sit in two archives.
            for (BuiltFile* f : archived) {
                // A file already in the last archive is skipped, so with a single archive nothing
                // is doubled.
                if (!f->spec.in_two_archives || f->archive == pos) continue;
                f->second_archive = pos;
                index.push_back({f->ekey, static_cast<std::uint32_t>(data.size()),
                                 static_cast<std::uint32_t>(f->served.size())});
                data += f->served;
            }
        }
        // Only the index is sorted; the data keeps its order, as the offsets are already fixed.
        std::sort(index.begin(), index.end(), [](auto& x, auto& y) { return x.ekey < y.ekey; });
        std::string name = hex(md5_of(data));
        b.objects[object_path(spec.cdn_path, "data", name)] = data;
        b.objects[object_path(spec.cdn_path, "data", name + ".index")] = write_archive_index(index, spec.index);
        b.archives.push_back(name);
    }
    if (!standalone.empty()) {
        std::vector<tact::ArchiveIndexEntry> index;
        for (BuiltFile* f : standalone) {
            b.objects[object_path(spec.cdn_path, "data", hex(f->ekey))] = f->served;
            index.push_back({f->ekey, 0, static_cast<std::uint32_t>(f->served.size())});
        }
        std::sort(index.begin(), index.end(), [](auto& x, auto& y) { return x.ekey < y.ekey; });
        IndexLayout layout = spec.index;
        // Each standalone file is an object of its own, so its index entries carry no offset
        // column. This index is named by its own MD5, while an archive's index borrows the
        // archive's name.
        layout.offset_width = 0;
        std::string bytes = write_archive_index(index, layout);
        b.file_index = hex(md5_of(bytes));
        b.objects[object_path(spec.cdn_path, "data", b.file_index + ".index")] = bytes;
    }

    std::vector<const FileSpec*> stored, loose;
    std::vector<DownloadRecord> dl;
    std::vector<InstallRecord> in;
    std::vector<std::pair<Key16, Key16>> enc;
    // Each file list grows in step with its manifest's records, so that tag bit i matches entry i.
    // Loose files record the plain content size, the others the blob size without any store
    // header.
    for (const auto& f : b.files) {
        if (f.spec.loose) {
            loose.push_back(&f.spec);
            in.push_back({f.spec.path, f.ckey, static_cast<std::uint32_t>(f.spec.content.size())});
        } else {
            stored.push_back(&f.spec);
            dl.push_back({f.ekey, f.blob.size()});
        }
        if (!f.spec.no_encoding) enc.emplace_back(f.ckey, f.ekey);
    }
    // Page lookup needs ascending content keys; sorting here leaves the manifests' order alone.
    std::sort(enc.begin(), enc.end());
    b.download_manifest = write_download_manifest(dl, tag_bits(spec.tags, stored), spec.download);
    b.install_manifest = write_install_manifest(in, tag_bits(spec.tags, loose));
    b.encoding_table = write_encoding_table(enc, spec.encoding_page_kib);

    std::string build_config = "# Build Configuration\n\n";
    // Stores the encoded manifest under its key and adds two config lines: content hash with
    // encoded key, then plain size with encoded size. The config has to give both keys, as the
    // encoding table was filled from the files alone and has no rows for manifests.
    auto add_manifest = [&](const char* key, const std::string& content, std::string& ekey_hex) {
        std::string blob = encode_blte(content, spec.manifest_blte);
        ekey_hex = hex(md5_of(blob));
        b.objects[object_path(spec.cdn_path, "data", ekey_hex)] = blob;
        build_config += std::string(key) + " = " + hex(md5_of(content)) + " " + ekey_hex + "\n";
        build_config += std::string(key) + "-size = " + std::to_string(content.size()) + " " +
                        std::to_string(blob.size()) + "\n";
    };
    add_manifest("download", b.download_manifest, b.download_ekey);
    add_manifest("encoding", b.encoding_table, b.encoding_ekey);
    add_manifest("install", b.install_manifest, b.install_ekey);
    build_config += "build-name = " + spec.build_name + "\n";

    std::string cdn_config = "# CDN Configuration\n\narchives =";
    for (const auto& a : b.archives) cdn_config += " " + a;
    cdn_config += "\n";
    if (!b.file_index.empty()) cdn_config += "file-index = " + b.file_index + "\n";

    b.build_config = build_config;
    b.cdn_config = cdn_config;
    // Both texts must be complete by now: each config is stored, unencoded, under the hash of its
    // own bytes.
    b.build_config_hash = hex(md5_of(build_config));
    b.cdn_config_hash = hex(md5_of(cdn_config));
    b.objects[object_path(spec.cdn_path, "config", b.build_config_hash)] = build_config;
    b.objects[object_path(spec.cdn_path, "config", b.cdn_config_hash)] = cdn_config;
    return b;
}

}  // namespace orv::testgen
