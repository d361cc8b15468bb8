#pragma once
// How a partial download is cut into segments and how far each got, kept beside the partial file.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orv::download {

struct Segment {
    std::uint64_t start = 0;
    std::uint64_t end = 0;   // one past the last byte
    std::uint64_t done = 0;  // bytes written and counted from `start` on

    bool operator==(const Segment&) const = default;
};

struct SidecarDoc {
    std::uint64_t size = 0;
    std::vector<Segment> segments;
};

// One counter per segment, shared by the workers, the checkpoint and the last save.
class DoneCounters {
public:
    explicit DoneCounters(const std::vector<Segment>& segs)
        : n_(segs.size()), v_(std::make_unique<std::atomic<std::uint64_t>[]>(segs.size())) {
        for (std::size_t i = 0; i < n_; ++i) v_[i].store(segs[i].done, std::memory_order_relaxed);
    }
    std::size_t size() const { return n_; }
    std::atomic<std::uint64_t>& operator[](std::size_t i) { return v_[i]; }
    const std::atomic<std::uint64_t>& operator[](std::size_t i) const { return v_[i]; }

    // Segment `i` declared complete by the mirror (status 416): done without adding to the job's
    // done_bytes, which is remembered so that the bytes are never taken off the progress either.
    void mark_complete_uncounted(std::size_t i, std::uint64_t length) {
        const std::uint64_t before = v_[i].exchange(length, std::memory_order_acq_rel);
        if (length > before) uncounted_.fetch_add(length - before, std::memory_order_acq_rel);
    }
    std::uint64_t uncounted() const { return uncounted_.load(std::memory_order_acquire); }

private:
    std::size_t n_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> v_;
    std::atomic<std::uint64_t> uncounted_{0};
};

inline constexpr std::uint64_t kSingleSegmentBelow = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kBytesPerSegment = 24ull * 1024 * 1024;
inline constexpr std::uint64_t kMinSegments = 2;
inline constexpr std::uint64_t kMaxSegments = 16;

// 1 below 8 MiB, else size / 24 MiB clamped to 2..16.
std::uint64_t segment_count(std::uint64_t size);
// Contiguous segments covering [0, size), the last taking the remainder; every `done` 0.
std::vector<Segment> cut_segments(std::uint64_t size);

// The partial file's name followed by ".idx", in its folder.
std::filesystem::path sidecar_path(const std::filesystem::path& partial);

// Compact object form, keys size, segments; start, end, done.
std::string encode_sidecar(const std::vector<Segment>& segments, const DoneCounters& done);
// Object or positional form; one JSON value and nothing after it.
Result<SidecarDoc> parse_sidecar(std::string_view bytes);
// The segments may be trusted for an entry of `size`.
bool sidecar_acceptable(const SidecarDoc& doc, std::uint64_t size);

// Writes the whole document; callers ignore failures (the next save tries again).
Result<void> save_sidecar(const std::filesystem::path& path, const std::vector<Segment>& segments,
                          const DoneCounters& done);

}  // namespace orv::download
