#pragma once
// Whole-file writes that never leave a half-written file under the real name.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/file.hpp"

namespace orv {

// The sibling a file is written to before it replaces the real one: "settings.json" → "settings.json.tmp".
using platform::tmp_sibling;

// Creates the parent folders, writes `bytes` to the ".tmp" sibling, flushes it to disk and renames it over
// `path`. The file is never more open than `mode` (0600 for files holding secrets), also when a stale
// sibling was left with wider rights. A failed rename leaves the sibling behind.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Deletes a file; one that is not there counts as deleted.
Result<void> remove_file_if_present(const std::filesystem::path& path);

// The whole file, or an Io error.
Result<std::string> read_file(const std::filesystem::path& path);

// An Io error for a failed file call: `what` names the object, the step's verb goes before it.
Error io_error(const platform::IoFailure& f, const std::filesystem::path& what);

}  // namespace orv
