// The zip reader on any bytes: central directory, zip64 records, local headers and every method's
// decoder, then extraction into a fresh folder. Anything written outside that folder, through one of
// the links planted in it, or left half-written after a failure is a finding like a crash.
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "core/checks.hpp"
#include "download/extract.hpp"
#include "download/zip_reader.hpp"
#include "fuzz_support.hpp"

using namespace orv;
using namespace orv::download;
namespace fs = std::filesystem;

namespace {

// Every entry's data stays inside its declared size, so this caps what one input may write.
constexpr std::uint64_t kMaxDeclared = 16ull << 20;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

void read_entries(const ZipReader& zip) {
    std::vector<unsigned char> block(64 * 1024);
    for (std::size_t i = 0; i < zip.entries().size(); ++i) {
        auto s = zip.open_entry(i);
        if (!s.ok()) continue;
        std::uint64_t total = 0;
        for (;;) {
            auto n = (*s)->read(block.data(), block.size());
            if (!n.ok() || *n == 0) break;
            total += *n;
            fuzz::expect(total <= zip.entries()[i].uncompressed_size, "an entry gave more than its size");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& top = fuzz::scratch();
    const fs::path archive = top / "archive.zip";
    const fs::path target = top / "out";
    const fs::path bait = top / "bait";
    fuzz::write_bytes(archive, fuzz::text_of(data, size));

    std::uint64_t declared = 0;
    {
        int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fuzz::finding("cannot open the archive");
        auto zip = ZipReader::open(fd);
        if (zip.ok()) {
            for (const auto& e : zip->entries()) {
                declared += std::min(e.uncompressed_size, kMaxDeclared + 1);
                if (auto p = safe_entry_path(target, e.name)) {
                    auto rel = p->lexically_relative(target);
                    fuzz::expect(!rel.empty() && *rel.begin() != "..", "entry path leaves the folder: " + e.name);
                }
            }
            if (declared <= kMaxDeclared) read_entries(*zip);
        }
        ::close(fd);
        if (!zip.ok() || declared > kMaxDeclared) return 0;
    }

    std::error_code ec;
    fs::remove_all(target, ec);
    fs::remove_all(bait, ec);
    fs::create_directories(target);
    fs::create_directories(bait / "dir");
    fuzz::write_bytes(bait / "file", "bait");
    fs::create_directory_symlink(bait / "dir", target / "lnk");
    fs::create_symlink(bait / "file", target / "flnk");

    auto r = extract_archive(archive, target, [] { return false; });

    fuzz::expect(names_in(top) == std::set<std::string>{"archive.zip", "bait", "out"}, "a file appeared beside the folder");
    fuzz::expect(names_in(bait) == std::set<std::string>{"dir", "file"} && fs::is_empty(bait / "dir") &&
                     fuzz::read_bytes(bait / "file") == "bait",
                 "a link in the folder was followed");
    // The extractor's temporary siblings: "." + name + ".orvx<pid>-<n>".
    const std::string tmp_mark = ".orvx" + std::to_string(::getpid()) + "-";
    for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
        const auto name = it->path().filename().string();
        fuzz::expect(name[0] != '.' || name.find(tmp_mark) == std::string::npos, "a half-written file was left: " + name);
    }
    fs::remove_all(target, ec);
    return 0;
}
