/*
 * Compares manifest entries with the install folder and the saved state, sorting them into those
 * already present and those still to fetch. A parallel pass judges each entry on its own and
 * writes only that entry's result slot. A sequential pass then turns the slots into lists and
 * totals, so their order does not depend on thread timing. The remaining helpers work on the fetch
 * list: they find targets not yet on disk, record paths in the saved state and split off the
 * client executables.
 */
#include "install/scan.hpp"

#include <exception>

#include <tbb/parallel_for.h>

#include "core/checks.hpp"
#include "download/engine.hpp"
#include "download/hash.hpp"
#include "platform/disk_space.hpp"
#include "runtime/runtime.hpp"

namespace fs = std::filesystem;

namespace orv::install {
namespace {

// Listed means the entry has to be fetched. Stopped means the check was cut short and says nothing
// about the file.
enum class Verdict : std::uint8_t { Present, Listed, Stopped };

struct Checked {
    Verdict verdict = Verdict::Stopped;
    std::optional<FileStamp> stamp;  // set when the file was hashed and found right
};

Checked listed() { return {Verdict::Listed, std::nullopt}; }

// Runs the cheap tests first: path, then size, then the saved stamp, and reads the whole file only
// when those leave the question open. A bare {} returned here is a Stopped verdict.
Checked check_local_file(const ManifestEntry& e, const ScanInput& in, const std::atomic<bool>& cancelled) {
    if (cancelled.load()) return {};
    // An archive is present only once it was unpacked: a whole archive left on disk by an unpack that
    // did not finish matches its digest, yet its files are not there.
    if (e.archive) return in.state.extracted.contains(e.sha256) ? Checked{Verdict::Present, {}} : listed();
    auto clean = sanitize_relative_path(e.path);
    if (!clean) return listed();
    const fs::path target = in.root / *clean;
    auto meta = download::file_metadata(target);
    if (!meta.ok() || meta->size != e.size) return listed();
    // Taken before hashing, so if the file's time or size changes during the hash, the stamp no
    // longer matches and the next scan hashes the file again.
    auto now = download::stamp_from_metadata(meta, e.sha256);
    if (!in.full_verify) {
        auto it = in.state.files.find(e.path);
        // The saved digest must match the manifest too: a new release may change a file's content
        // but not its length, and the old stamp would otherwise pass for the new file.
        if (it != in.state.files.end() && it->second.size == now->size && it->second.mtime_ms == now->mtime_ms &&
            download::digest_equal(it->second.sha256, e.sha256))
            return {Verdict::Present, {}};
    }
    auto digest = in.hasher(target, [&] { return cancelled.load(); });
    // A file that cannot be read is fetched again; it does not fail the scan.
    if (!digest.ok()) return listed();
    if (!*digest) return {};
    if (!download::digest_equal(**digest, e.sha256)) return listed();
    return {Verdict::Present, std::move(now)};
}

}  // namespace

Hasher default_hasher() { return download::hash_file; }

Result<LocalScan> scan_local_files_blocking(const ScanInput& in, JobControl& job) {
    LocalScan out;
    out.total_files = in.entries.size();
    job.progress->total_files.store(out.total_files);
    for (const auto& e : in.entries) out.total_bytes += e.size;

    std::vector<Checked> results(in.entries.size());
    tbb::parallel_for(std::size_t{0}, in.entries.size(),
                      [&](std::size_t i) { results[i] = check_local_file(in.entries[i], in, job.cancelled); });
    // Has to come before the slots are read: the loop below would pass over a Stopped entry as if
    // it were present.
    if (job.cancelled.load()) return Error::cancelled();

    for (std::size_t i = 0; i < results.size(); ++i) {
        const ManifestEntry& e = in.entries[i];
        if (results[i].verdict == Verdict::Listed) {
            out.fetch.push_back(e);
            out.fetch_bytes += e.size;
            if (auto clean = sanitize_relative_path(e.path)) {
                fs::path partial = in.root / *clean;
                // Appends to the file name without a separator: data/a.pak becomes
                // data/a.pak.orvpart.
                partial += kPartialSuffix;
                // Partials are sized ahead of their data: count what the disk holds, not their length.
                if (auto held = platform::allocated_bytes(partial)) out.resume_bytes += *held;
            }
        } else if (results[i].stamp) {
            out.verified.emplace_back(e.path, std::move(*results[i].stamp));
        }
    }
    out.fetch_files = out.fetch.size();
    out.up_to_date = out.fetch.empty();
    return out;
}

asio::awaitable<Result<LocalScan>> scan_local_files(asio::thread_pool& pool, ScanInput in,
                                                    std::shared_ptr<JobControl> job) {
    try {
        // The lambda may refer to in and job because both live in this coroutine's frame, which
        // stays suspended until the task ends.
        co_return co_await run_blocking(pool, [&]() { return scan_local_files_blocking(in, *job); });
    } catch (const std::exception& ex) {
        co_return Error::msg(ex.what());
    }
}

// Has to run before the download places files, since afterwards the targets exist and would not be
// reported. Any metadata failure counts as nothing there.
std::vector<std::string> collect_missing_targets(const std::vector<ManifestEntry>& fetch, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fetch) {
        if (e.archive) continue;
        auto clean = sanitize_relative_path(e.path);
        if (!clean) continue;
        if (!download::file_metadata(root / *clean).ok()) out.push_back(e.path);
    }
    return out;
}

Result<InstallState> mark_created_files(InstallStateStore& store, std::string_view game_id,
                                        const std::vector<std::string>& paths) {
    return edit_install_state(store, game_id, [&](InstallState& s) { s.created.insert(paths.begin(), paths.end()); });
}

std::string normalize_manifest_path(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Text made only of slashes becomes empty; otherwise \Data\Game.EXE ends up as data/game.exe.
    out.erase(0, out.find_first_not_of('/') == std::string::npos ? out.size() : out.find_first_not_of('/'));
    return out;
}

std::pair<std::vector<ManifestEntry>, std::vector<ManifestEntry>> order_executables_last(
    const std::vector<ManifestEntry>& fetch, const catalog::Executables& executables) {
    std::vector<std::string> names;
    for (const std::string* exe : {&executables.x86, &executables.x64})
        if (!exe->empty()) names.push_back(normalize_manifest_path(*exe));
    std::pair<std::vector<ManifestEntry>, std::vector<ManifestEntry>> out;
    for (const auto& e : fetch) {
        const std::string norm = normalize_manifest_path(e.path);
        bool is_exe = std::find(names.begin(), names.end(), norm) != names.end();
        (is_exe ? out.second : out.first).push_back(e);
    }
    return out;
}

}  // namespace orv::install
