#pragma once
// The `jobs` field of App: the running install, update and repair jobs by game id.
#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/job.hpp"

namespace orv::install {

// Running jobs by game id, at most one per game. Insertion is check-and-insert under one lock, so two
// start requests for the same game can never both get in.
class JobsMap {
public:
    // False (and nothing changes) when the game already has a job.
    bool insert_if_absent(const std::string& game_id, std::shared_ptr<JobControl> job);
    std::shared_ptr<JobControl> find(std::string_view game_id) const;
    // Removes the entry only when it is still `job` (a later job of the same game stays).
    bool erase(const std::string& game_id, const std::shared_ptr<JobControl>& job);
    std::size_t size() const;

private:
    static constexpr std::size_t kShards = 16;
    struct Shard {
        mutable std::shared_mutex mu;
        std::unordered_map<std::string, std::shared_ptr<JobControl>> map;
    };
    Shard& shard(std::string_view id) const;
    mutable Shard shards_[kShards];
};

// A command's hold on a game's entry in `jobs` while it deletes in the game's folder or forgets the game:
// a job that starts meanwhile is refused as for any running job. Released when dropped.
class FolderClaim {
public:
    // None when the game has a job already.
    static std::optional<FolderClaim> take(JobsMap& jobs, const std::string& game_id);
    FolderClaim(FolderClaim&& other) noexcept;
    FolderClaim& operator=(FolderClaim&&) = delete;
    ~FolderClaim();

private:
    FolderClaim(JobsMap& jobs, std::string game_id, std::shared_ptr<JobControl> mark);
    JobsMap* jobs_;
    std::string game_id_;
    std::shared_ptr<JobControl> mark_;
};

}  // namespace orv::install
