#pragma once
// Unpacking of zip archives into their folder. Blocking: run on the blocking pool.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace orv::download {

inline constexpr std::size_t kExtractCopyBlock = 256 * 1024;
inline constexpr std::size_t kExtractWriteBuffer = 1024 * 1024;

// The name an entry of `archive` is written under before it is renamed into place, in its own folder;
// the same for every unpack of that archive.
std::string unpack_temporary_name(const std::filesystem::path& archive, std::size_t entry);

// Every entry of `archive` into `target`; `cancelled` is asked before each entry.
// Nothing is written outside `target`, no link found inside it is followed, and a file appears under its
// name only once its CRC-32 checked out.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                             const std::function<bool()>& cancelled);

}  // namespace orv::download
