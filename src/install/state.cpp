/*
 * Keeps one install record per game, as a JSON file in the store's folder with a copy cached in
 * memory. Changes go through a load, change and save sequence held under a per-game edit lock; the
 * save takes a per-file lock, and the short-lived mu_ guards only the maps. Locks are taken in
 * that order, and mu_ is not held during file access. Download progress enters the record only
 * after the placed files have been synced to disk. The record then serves to tell whether the
 * client on disk is one the launcher created.
 */
#include "install/state.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/services.hpp"
#include "catalog/read_list.hpp"
#include "download/engine.hpp"
#include "core/checks.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "platform/file.hpp"

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace orv::install {

fs::path install_state_path(const fs::path& dir, std::string_view game_id) {
    return dir / (sanitize_game_id(game_id) + ".json");
}

// ---- file form ----

Result<std::string> write_install_state(const InstallState& s) {
    const std::string path_text = s.install_path.string();
    // Checked ahead of the dump so that the error names the path; invalid UTF-8 in the other texts
    // surfaces as the exception caught below.
    if (!text::is_valid_utf8(path_text))
        return Error::json("путь установки не является текстом Unicode: " + path_text);
    // Written piece by piece: an ordered object finds its keys by a linear search, far too slow for
    // the stamps of a whole game. Sorted, so one state always gives the same bytes.
    auto quoted = [](const std::string& t) { return ojson(t).dump(); };
    // Sorts pointers and not copies of the strings; they stay valid because the set is not
    // modified while the list is in use.
    auto sorted = [](const auto& set) {
        std::vector<const std::string*> v;
        v.reserve(set.size());
        for (const auto& x : set) v.push_back(&x);
        std::sort(v.begin(), v.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        return v;
    };
    auto list = [&](std::string& out, const std::unordered_set<std::string>& set) {
        out += '[';
        bool first = true;
        for (const std::string* x : sorted(set)) {
            if (!std::exchange(first, false)) out += ',';
            out += quoted(*x);
        }
        out += ']';
    };
    try {
        std::string out;
        // A rough estimate that only saves reallocations; longer paths still fit because the
        // string grows.
        out.reserve(128 + s.files.size() * 128);
        out += "{\"install_path\":" + quoted(path_text) + ",\"version\":" + quoted(s.version) + ",\"files\":{";
        std::vector<const std::pair<const std::string, FileStamp>*> files;
        files.reserve(s.files.size());
        for (const auto& f : s.files) files.push_back(&f);
        std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->first < b->first; });
        bool first = true;
        for (const auto* f : files) {
            if (!std::exchange(first, false)) out += ',';
            out += quoted(f->first);
            // The doubled brace is fmt's escape for a single one. The numbers need no quoting, so
            // only the path and the digest go through the JSON library.
            out += fmt::format(":{{\"size\":{},\"mtime_ms\":{},\"sha256\":", f->second.size, f->second.mtime_ms);
            out += quoted(f->second.sha256);
            out += '}';
        }
        out += "},\"extracted\":";
        list(out, s.extracted);
        out += s.installed ? ",\"installed\":true,\"created\":" : ",\"installed\":false,\"created\":";
        list(out, s.created);
        out += '}';
        return out;
    } catch (const ojson::exception& ex) {  // a text that is not valid UTF-8
        return Error::json(ex.what());
    }
}

namespace {

using sjson::Document;
using sjson::Value;

// Accepts a stamp as an object or as an array of exactly three values in the order size, mtime_ms,
// sha256.
Result<FileStamp> read_stamp(const Document& d, const Value& v) {
    FileStamp st;
    if (v.is_array()) {
        if (v.items.size() != 3) return d.error_at(v.offset, "invalid length, expected a stamp of 3 values");
        ORV_TRY(st.size, sjson::as_u64(d, v.items[0]));
        ORV_TRY(st.mtime_ms, sjson::as_u64(d, v.items[1]));
        ORV_TRY(st.sha256, sjson::as_string(d, v.items[2]));
        return st;
    }
    if (!v.is_object()) return sjson::type_error(d, v, "struct FileStamp");
    sjson::ObjectReader r(d, v);
    ORV_TRY(st.size, r.u64("size"));
    ORV_TRY(st.mtime_ms, r.u64("mtime_ms"));
    ORV_TRY(st.sha256, r.str("sha256"));
    return st;
}

// A text listed twice ends up in the set once and is not an error.
Result<std::unordered_set<std::string>> read_text_set(const Document& d, const Value& v) {
    ORV_TRY(auto list, catalog::read_list<std::string>(d, v, sjson::as_string));
    return std::unordered_set<std::string>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

// One field of the state from its value; absent fields keep their fresh value.
Result<void> read_field(const Document& d, std::size_t index, const Value& v, InstallState& s) {
    // The index is a position in kFields. The default case reads created, so a field added to the
    // table needs a case of its own or it would be read into that set.
    switch (index) {
        case 0: {
            ORV_TRY(auto p, sjson::as_string(d, v));
            s.install_path = p;
            return ok();
        }
        case 1: {
            ORV_TRY(s.version, sjson::as_string(d, v));
            return ok();
        }
        case 2: {
            if (!v.is_object()) return sjson::type_error(d, v, "a map");
            for (const auto& m : v.members) {  // a path given twice: the later stamp
                ORV_TRY(auto st, read_stamp(d, m.value));
                s.files[m.key] = std::move(st);
            }
            return ok();
        }
        case 3: {
            ORV_TRY(s.extracted, read_text_set(d, v));
            return ok();
        }
        case 4: {
            ORV_TRY(s.installed, sjson::as_bool(d, v));
            return ok();
        }
        default: {
            ORV_TRY(s.created, read_text_set(d, v));
            return ok();
        }
    }
}

// The order is part of the array form, where a value is known only by its position; reordering the
// names would change what such a file means.
constexpr std::string_view kFields[] = {"install_path", "version", "files", "extracted", "installed", "created"};

}  // namespace

// Accepts an object or an array of fields. A shorter array is valid: one with two values sets
// install_path and version and leaves the rest as in a fresh state.
Result<InstallState> read_install_state(std::string_view text) {
    ORV_TRY(Document d, sjson::parse(text));
    const Value& root = d.root();
    InstallState s;
    if (root.is_array()) {
        if (root.items.size() > std::size(kFields))
            return d.error_at(root.offset, "invalid length, expected a state of at most 6 values");
        for (std::size_t i = 0; i < root.items.size(); ++i) ORV_CHECK(read_field(d, i, root.items[i], s));
        return s;
    }
    if (!root.is_object()) return sjson::type_error(d, root, "struct InstallState");
    sjson::ObjectReader r(d, root);
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        ORV_TRY(const Value* v, r.find(kFields[i]));
        if (v) ORV_CHECK(read_field(d, i, *v, s));
    }
    return s;
}

// ---- the store ----

std::shared_ptr<std::mutex> InstallStateStore::file_lock(const fs::path& file) {
    // Guards the map only. The caller locks the returned mutex after mu_ is released, so waiting
    // for one file does not block access to other games' states.
    std::lock_guard lk(mu_);
    auto& slot = file_locks_[file.string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

// Kept apart from the file lock because an edit holds this one while its save takes the other; a
// single non-recursive mutex for both would deadlock.
std::shared_ptr<std::mutex> InstallStateStore::edit_lock(const std::string& game_id) {
    std::lock_guard lk(mu_);
    auto& slot = edit_locks_[game_id];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

// Returns a copy, so changes to it reach the store only through a save. A file that cannot be read
// or parsed gives a fresh state, which is cached like any other.
InstallState load_install_state(InstallStateStore& store, std::string_view game_id) {
    const std::string id(game_id);
    {
        // Released before the file is read, so a slow disk does not hold up the other users of the
        // store.
        std::lock_guard lk(store.mu_);
        if (auto it = store.cache_.find(id); it != store.cache_.end()) return it->second;
    }
    InstallState read;
    if (auto bytes = read_file(install_state_path(store.dir, id)); bytes.ok()) {
        if (auto parsed = read_install_state(*bytes); parsed.ok()) read = std::move(*parsed);
    }
    std::lock_guard lk(store.mu_);
    // A save or another load that got in meanwhile holds the newer state.
    auto [it, inserted] = store.cache_.try_emplace(id, std::move(read));
    // The copy is made before lk is released, so a concurrent save cannot alter the state halfway
    // through it.
    return it->second;
}

Result<void> save_install_state(InstallStateStore& store, std::string_view game_id, const InstallState& state) {
    const std::string id(game_id);
    const fs::path file = install_state_path(store.dir, id);
    auto turn = store.file_lock(file);
    // Held over both the cache update and the write. Without it, two saves could update the cache
    // in one order and the file in the other, leaving them with different states.
    std::lock_guard writing(*turn);
    {
        std::lock_guard lk(store.mu_);
        // The cache takes the new state before the write, so when the write fails the caller gets
        // an error while later loads still return the new state.
        store.cache_.insert_or_assign(id, state);
    }
    ORV_TRY(std::string bytes, write_install_state(state));
    // The state folder is made at start-up only: one that disappeared fails the save until the next start.
    auto w = platform::write_file_atomic(file, bytes);
    // A failed rename is reported against the final file; the other steps are reported against the
    // temporary file beside it.
    if (!w) return io_error(w.failure(), w.failure().op == platform::FileOp::Rename ? file : tmp_sibling(file));
    return ok();
}

void forget_install_state(InstallStateStore& store, std::string_view game_id) {
    const std::string id(game_id);
    const fs::path file = install_state_path(store.dir, id);
    auto turn = store.file_lock(file);
    // The same lock as a save takes, so the removal cannot fall into the middle of a write to this
    // file.
    std::lock_guard writing(*turn);
    {
        std::lock_guard lk(store.mu_);
        store.cache_.erase(id);
    }
    std::error_code ec;
    // With an error code passed in, a file system failure does not throw, and a file that was
    // never written is no error.
    fs::remove(file, ec);
}

// Holds the edit lock from load to save, so two edits that each add a path both survive; otherwise
// the later save would overwrite the earlier one's addition. The change function works on a
// private copy and must not edit the same game again, as that would wait for the lock already held
// here.
Result<InstallState> edit_install_state(InstallStateStore& store, std::string_view game_id,
                                        const std::function<void(InstallState&)>& change) {
    auto turn = store.edit_lock(std::string(game_id));
    std::lock_guard editing(*turn);
    InstallState s = load_install_state(store, game_id);
    change(s);
    ORV_CHECK(save_install_state(store, game_id, s));
    return s;
}

// Moves finished files and unpacked archives from the pending set into the saved state. The order
// matters: take, sync, then record, because a stamp saved before its file's data is on the disk
// could outlive that data after a power loss, and the next scan would trust it.
void flush_install_progress(InstallStateStore& store, std::string_view game_id, download::PendingStamps& pending,
                            const fs::path& root) {
    if (pending.empty()) return;
    auto taken = pending.take_all();
    if (taken.files.empty() && taken.extracted.empty()) return;
    // Placed files are not flushed one by one (that cost most of a small file's time): one sync covers
    // every file taken here, as each was placed before it was taken.
    if (auto synced = platform::sync_file_system(root); !synced) {
        log::warn(log::kDownload, "install progress not saved: the files are not on the disk yet",
                  {log::field("game", game_id), log::field("error", synced.failure().code.message())});
        // Returned to the set so that a later flush can record them. If they were dropped, the
        // next scan would hash these files again and list the unpacked archives for fetching.
        pending.put_back(std::move(taken));
        return;
    }
    (void)edit_install_state(store, game_id, [&](InstallState& s) {
        // Replaces an earlier stamp for the same path, since an updated file has a new size, time
        // or digest.
        for (auto& [path, stamp] : taken.files) s.files.insert_or_assign(path, std::move(stamp));
        for (auto& digest : taken.extracted) s.extracted.insert(digest);
    });
}

// Stamps and created paths are relative to the install folder, so they mean nothing in another
// one: a different folder resets the whole state, including version and installed. Only the passed
// object changes; saving it is left to the caller.
void rebase_install_state(InstallState& state, const fs::path& folder) {
    if (same_folder(state.install_path.native(), folder.native())) return;
    state = InstallState{};
    state.install_path = folder;
}

// Answers true only if the saved state belongs to the configured folder and holds a stamp, for a
// path the launcher created, that leads to the game's executable and still matches its size and
// time. Whatever cannot be established along the way gives false.
bool is_client_ours(InstallStateStore& store, const SharedSettings& settings, const catalog::Game& game) {
    auto folder = install_path_of(settings, game.id);
    if (!folder) return false;
    auto exe = account::locate_game_executable(game, *folder);
    if (!exe.ok()) return false;
    auto state = load_install_state(store, game.id);
    if (!same_folder(state.install_path.native(), folder->native())) return false;
    // Only the size and time of this stamp are compared below, so the executable is not hashed.
    auto now = download::stamp_from_metadata(download::file_metadata(*exe), "");
    if (!now || state.files.empty() || state.created.empty()) return false;
    // Both sides are normalised by text alone, so bin/./a.exe and bin/a.exe compare equal.
    const fs::path exe_path = exe->lexically_normal();
    // Only a stamp of a file the launcher created, still matching the file, makes the client ours.
    for (const auto& [path, stamp] : state.files) {
        if (!state.created.contains(path)) continue;
        auto clean = sanitize_relative_path(path);
        if (!clean || (*folder / *clean).lexically_normal() != exe_path) continue;
        // A mismatch does not end the search, since another recorded spelling may lead to the same
        // file.
        if (stamp.size == now->size && stamp.mtime_ms == now->mtime_ms) return true;
    }
    return false;
}

}  // namespace orv::install
