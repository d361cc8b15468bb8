#pragma once
// What the job planner hands the download engine, and what the engine hands back.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv::download {

// One entry of the signed mirror manifest.
struct ManifestEntry {
    std::string path;   // relative to the install folder, "/" or "\" separators, as written
    std::string sha256; // hex, either case
    std::uint64_t size = 0;
    bool archive = false;
    std::optional<std::string> key;         // path on the mirrors, replaces `path` in the address
    std::optional<std::uint64_t> chunk_size;
    std::vector<std::string> chunks;        // one SHA-256 per piece, in order
};

// What the install state remembers of a placed file.
struct FileStamp {
    std::uint64_t size = 0;
    std::uint64_t mtime_ms = 0;  // last write, ms since 1970-01-01 UTC; 0 for earlier times
    std::string sha256;          // the manifest's text as written

    bool operator==(const FileStamp&) const = default;
};

// Filled by every download of one job; the job moves it into the install state.
class PendingStamps {
public:
    // A later insert for the same path replaces the earlier one.
    void insert_file(const std::string& path, FileStamp stamp) {
        std::lock_guard lk(mu_);
        files_[path] = std::move(stamp);
    }
    void insert_extracted(const std::string& sha256) {
        std::lock_guard lk(mu_);
        extracted_.insert(sha256);
    }
    std::map<std::string, FileStamp> files() const {
        std::lock_guard lk(mu_);
        return files_;
    }
    std::set<std::string> extracted() const {
        std::lock_guard lk(mu_);
        return extracted_;
    }
    bool has_files() const {
        std::lock_guard lk(mu_);
        return !files_.empty();
    }
    bool empty() const {
        std::lock_guard lk(mu_);
        return files_.empty() && extracted_.empty();
    }
    // Everything held now, removed in one step; what is inserted afterwards stays for the next call.
    struct Taken {
        std::map<std::string, FileStamp> files;
        std::set<std::string> extracted;
    };
    Taken take_all() {
        Taken out;
        std::lock_guard lk(mu_);
        out.files.swap(files_);
        out.extracted.swap(extracted_);
        return out;
    }
    // Returns what a failed save took; a stamp inserted since then is newer and stays.
    void put_back(Taken taken) {
        std::lock_guard lk(mu_);
        files_.merge(taken.files);
        extracted_.merge(taken.extracted);
    }

private:
    mutable std::mutex mu_;
    std::map<std::string, FileStamp> files_;
    std::set<std::string> extracted_;
};

}  // namespace orv::download
