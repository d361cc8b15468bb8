#pragma once
// The `install_states` field of App: the launcher's record of what it put into each game's folder, one
// JSON file per game in the data directory's `state` folder, cached for the whole run.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "catalog/catalog.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "download/manifest.hpp"

namespace orv::install {

using download::FileStamp;

struct InstallState {
    std::filesystem::path install_path;  // empty: no folder yet
    std::string version;
    std::unordered_map<std::string, FileStamp> files;  // manifest path as written → stamp
    std::unordered_set<std::string> extracted;         // archive digests as written
    bool installed = false;
    std::unordered_set<std::string> created;           // manifest paths of files the launcher created

    bool operator==(const InstallState&) const = default;
};

class InstallStateStore {
public:
    std::filesystem::path dir;  // the state folder; start-up creates it, nothing here does

private:
    friend InstallState load_install_state(InstallStateStore&, std::string_view);
    friend Result<void> save_install_state(InstallStateStore&, std::string_view, const InstallState&);
    friend void forget_install_state(InstallStateStore&, std::string_view);
    friend Result<InstallState> edit_install_state(InstallStateStore&, std::string_view,
                                                   const std::function<void(InstallState&)>&);
    std::shared_ptr<std::mutex> file_lock(const std::filesystem::path& file);
    std::shared_ptr<std::mutex> edit_lock(const std::string& game_id);

    std::mutex mu_;  // over the maps only, never over file work
    std::unordered_map<std::string, InstallState> cache_;
    // Ids that sanitise alike share one file and one ".tmp" sibling: their saves take turns.
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> file_locks_;
    // One game's read-change-save steps take turns (the ticker's flush and the plan's records).
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> edit_locks_;
};

// dir / (sanitize_game_id(id) + ".json"), letter case kept.
std::filesystem::path install_state_path(const std::filesystem::path& dir, std::string_view game_id);

// A copy of the game's state: cached, else read from its file and cached. Never fails: a missing or
// malformed file gives the fresh state (cached too). An entry a save or another load put into the
// cache while the file was read wins over what was read.
InstallState load_install_state(InstallStateStore& store, std::string_view game_id);

// Puts the state into the cache, then writes the file as one compact line through "<name>.json.tmp".
// Io when writing or renaming fails, Json when a text cannot be written as Unicode; the cache keeps
// the new state either way.
Result<void> save_install_state(InstallStateStore& store, std::string_view game_id, const InstallState& state);

// Forgets the game: its cache entry goes and its file is deleted (a failed deletion is ignored), so the
// next load gives the fresh state.
void forget_install_state(InstallStateStore& store, std::string_view game_id);
// Loads the game's state, applies `change` and saves the result, while every other edit of the game
// waits: two edits never save over each other's changes. The save's error, else the saved state.
Result<InstallState> edit_install_state(InstallStateStore& store, std::string_view game_id,
                                        const std::function<void(InstallState&)>& change);

// Moves what a running job finished (stamps and unpacked archive digests) into the state and saves it.
// A scan trusts a stamp without reading the file, so the file system holding `root` is synced first:
// when that sync fails, nothing is saved and everything taken goes back to `pending` for the next call.
// Nothing is read or written when nothing is pending; a save error is dropped (the cache holds the moved
// entries, so the next successful save writes them).
void flush_install_progress(InstallStateStore& store, std::string_view game_id, download::PendingStamps& pending,
                            const std::filesystem::path& root);

// Makes the state describe `folder`: kept as it is when it already does (same_folder), else fresh.
void rebase_install_state(InstallState& state, const std::filesystem::path& folder);

// The file's bytes: compact JSON, keys in the stored order. Json when a text is not valid UTF-8.
Result<std::string> write_install_state(const InstallState& state);
// A state file's text: the object form or the positional one; Json on anything malformed.
Result<InstallState> read_install_state(std::string_view text);

// The client in the game's install folder is a file the launcher created and stamped, untouched since:
// the state describes that folder, and an entry of both `files` and `created` names the executable with
// its present size and modification time. No digest is computed; never fails.
bool is_client_ours(InstallStateStore& store, const SharedSettings& settings, const catalog::Game& game);

}  // namespace orv::install
