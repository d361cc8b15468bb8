#pragma once
// SHA-256 of whole files and of manifest pieces. Blocking: run on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "download/manifest.hpp"

namespace orv::download {

// What one read brings in is hashed while it is still in the core's cache: with 1 MiB reads
// the same hash took half as long again.
inline constexpr std::size_t kHashBlock = 64 * 1024;
inline constexpr std::uint64_t kHashStopEvery = 32ull * 1024 * 1024;

struct Piece {
    std::string sha256;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Lower-case hex digest; none when `should_stop` answered true; Io on open/read failures.
Result<std::optional<std::string>> hash_file(const std::filesystem::path& path,
                                             const std::function<bool()>& should_stop);

// The entry's pieces, or none when its piece list is unusable.
std::optional<std::vector<Piece>> manifest_pieces(const ManifestEntry& entry);

// Indexes of damaged pieces, ascending; none when `cancelled` answered true before a piece.
Result<std::optional<std::vector<std::size_t>>> hash_pieces(const std::filesystem::path& path,
                                                            const std::vector<Piece>& pieces,
                                                            const std::function<bool()>& cancelled);

std::uint64_t sum_damaged_bytes(const std::vector<std::size_t>& damaged, const std::vector<Piece>& pieces);

// Same length and equal ignoring ASCII case.
bool digest_equal(std::string_view a, std::string_view b);

}  // namespace orv::download
