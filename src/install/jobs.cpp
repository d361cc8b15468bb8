/*
 * Tracks running jobs in a hash map split into separately locked shards, so work on different
 * games seldom waits on one mutex. Removal compares the JobControl pointer, and FolderClaim builds
 * on that: it fills a game's slot with a fresh JobControl that serves only as a mark, and its
 * destructor frees the slot only if that mark is still there.
 */
#include "install/jobs.hpp"

namespace orv::install {

JobsMap::Shard& JobsMap::shard(std::string_view id) const {
    return shards_[std::hash<std::string_view>{}(id) % kShards];
}

bool JobsMap::insert_if_absent(const std::string& game_id, std::shared_ptr<JobControl> job) {
    auto& s = shard(game_id);
    std::unique_lock lk(s.mu);
    return s.map.try_emplace(game_id, std::move(job)).second;
}

std::shared_ptr<JobControl> JobsMap::find(std::string_view game_id) const {
    auto& s = shard(game_id);
    std::shared_lock lk(s.mu);
    auto it = s.map.find(std::string(game_id));
    return it == s.map.end() ? nullptr : it->second;
}

bool JobsMap::erase(const std::string& game_id, const std::shared_ptr<JobControl>& job) {
    auto& s = shard(game_id);
    std::unique_lock lk(s.mu);
    auto it = s.map.find(game_id);
    if (it == s.map.end() || it->second != job) return false;
    s.map.erase(it);
    return true;
}

// The shards are locked one after another, so while jobs come and go the sum may match no single
// moment.
std::size_t JobsMap::size() const {
    std::size_t n = 0;
    for (auto& s : shards_) {
        std::shared_lock lk(s.mu);
        n += s.map.size();
    }
    return n;
}

FolderClaim::FolderClaim(JobsMap& jobs, std::string game_id, std::shared_ptr<JobControl> mark)
    : jobs_(&jobs), game_id_(std::move(game_id)), mark_(std::move(mark)) {}

// Moving leaves the source's mark_ null, so its destructor skips the erase and the slot is
// released once.
FolderClaim::FolderClaim(FolderClaim&& other) noexcept
    : jobs_(other.jobs_), game_id_(std::move(other.game_id_)), mark_(std::move(other.mark_)) {}

std::optional<FolderClaim> FolderClaim::take(JobsMap& jobs, const std::string& game_id) {
    auto mark = new_job_progress();
    if (!jobs.insert_if_absent(game_id, mark)) return std::nullopt;
    return FolderClaim(jobs, game_id, std::move(mark));
}

FolderClaim::~FolderClaim() {
    if (mark_) jobs_->erase(game_id_, mark_);
}

}  // namespace orv::install
