#include "download/extract.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/checks.hpp"
#include "download/zip_reader.hpp"
#include "platform/file.hpp"
#include "platform/platform.hpp"

namespace orv::download {
namespace {

// Opens (creating when missing) one folder below `dir`, never through a link.
Result<platform::File> open_subdir(const platform::File& dir, const std::string& name, const std::string& shown) {
    platform::OpenOptions how = platform::OpenOptions::folder();
    how.no_follow = true;
    for (int tries = 0; tries < 2; ++tries) {
        auto sub = platform::File::open_at(dir, name, how);
        if (sub) return std::move(sub).value();
        if (sub.failure().raw() != ENOENT) return Error::io_errno(sub.failure().raw(), "open folder " + shown);
        if (auto m = platform::make_dir_at(dir, name); !m && m.failure().raw() != EEXIST)
            return Error::io_errno(m.failure().raw(), "create folder " + shown);
    }
    return Error::io_errno(ENOENT, "open folder " + shown);
}

Result<void> write_all(platform::File& f, const unsigned char* p, std::size_t n, const std::string& shown) {
    if (auto w = f.write_all(p, n); !w) return Error::io_errno(w.failure().raw(), "write " + shown);
    return ok();
}

// A fresh temporary file in `dir`. Its name never carries the leaf, so an entry whose name is near the
// file-name length limit still gets one.
Result<std::pair<platform::File, std::string>> create_temporary(const platform::File& dir, std::string tmp,
                                                                const std::string& shown) {
    for (int tries = 0;; ++tries) {
        auto created = platform::File::open_at(
            dir, tmp, {.write = true, .create = true, .exclusive = true, .no_follow = true, .mode = 0644});
        if (created) return std::pair{std::move(created).value(), std::move(tmp)};
        // left by an earlier unpack of this archive: its name goes, never what it may point at
        if (created.failure().raw() != EEXIST || tries >= 1 || !platform::remove_at(dir, tmp))
            return Error::io_errno(created.failure().raw(), "create " + shown);
    }
}

// The entry's data into a temporary sibling, renamed over `leaf` only after the CRC-32 checked out.
Result<void> write_entry(const platform::File& dir, const std::string& leaf, std::string tmp_name, const std::string& shown,
                         ZipEntryStream& in, std::vector<unsigned char>& block, std::vector<unsigned char>& wbuf) {
    ORV_TRY(auto created, create_temporary(dir, std::move(tmp_name), shown));
    platform::File out = std::move(created.first);
    const std::string tmp = std::move(created.second);
    auto fail = [&](Error e) -> Result<void> {
        (void)out.close();
        (void)platform::remove_at(dir, tmp);
        return e;
    };
    std::size_t buffered = 0;
    for (;;) {
        auto r = in.read(block.data(), block.size());
        if (!r.ok()) return fail(std::move(r).error());
        std::size_t n = *r;
        if (n == 0) break;
        if (buffered + n > wbuf.size()) {
            if (auto w = write_all(out, wbuf.data(), buffered, shown); !w.ok()) return fail(std::move(w).error());
            buffered = 0;
        }
        std::copy(block.data(), block.data() + n, wbuf.data() + buffered);
        buffered += n;
    }
    if (auto w = write_all(out, wbuf.data(), buffered, shown); !w.ok()) return fail(std::move(w).error());
    if (auto c = out.close(); !c) return fail(Error::io_errno(c.failure().raw(), "close " + shown));
    if (auto r = platform::rename_at(dir, tmp, leaf); !r) return fail(Error::io_errno(r.failure().raw(), "create " + shown));
    return ok();
}

}  // namespace

// The tag comes from the archive's path: an unpack that a crash cut short left its temporary files under
// these names, so unpacking the archive again takes them over and renames them away.
std::string unpack_temporary_name(const std::filesystem::path& archive, std::size_t entry) {
    std::uint64_t tag = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : archive.native()) {
        tag ^= c;
        tag *= 1099511628211ull;
    }
    return fmt::format(".orvx{:016x}-{}", tag, entry);
}

Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                             const std::function<bool()>& cancelled) {
    auto opened = platform::File::open(archive, platform::OpenOptions::reading());
    if (!opened) return Error::io_errno(opened.failure().raw(), "open " + archive.string());
    const platform::File afile = std::move(opened).value();
    ORV_TRY(ZipReader zip, ZipReader::open(afile));

    std::vector<unsigned char> block(kExtractCopyBlock);
    std::vector<unsigned char> wbuf(kExtractWriteBuffer);
    const auto& entries = zip.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (cancelled && cancelled()) return Error::cancelled();
        ORV_TRY(auto stream, zip.open_entry(i));
        const std::string& name = entries[i].name;
        auto out_path = safe_entry_path(target, name);
        if (!out_path) return Error::msg("небезопасный путь в архиве: " + name);
        std::vector<std::string> parts;
        for (const auto& c : out_path->lexically_relative(target)) {
            std::string s = c.string();
            if (!s.empty() && s != ".") parts.push_back(std::move(s));
        }
        const bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
        const std::string shown = out_path->string();

        auto root = platform::File::open(target, platform::OpenOptions::folder());
        if (!root) return Error::io_errno(root.failure().raw(), "open folder " + target.string());
        platform::File dir = std::move(root).value();
        const std::size_t walk = is_dir ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);
        for (std::size_t k = 0; k < walk; ++k) {
            ORV_TRY(platform::File sub, open_subdir(dir, parts[k], shown));
            dir = std::move(sub);
        }
        if (is_dir) continue;
        if (parts.empty()) return Error::io_errno(EISDIR, "create " + shown);
        ORV_CHECK(write_entry(dir, parts.back(), unpack_temporary_name(archive, i), shown, *stream, block, wbuf));
    }
    // Not synced here: the install state records the archive as unpacked only after its own sync of the
    // file system, so entries torn by a power cut before then are unpacked again from a new download.
    return ok();
}

}  // namespace orv::download
