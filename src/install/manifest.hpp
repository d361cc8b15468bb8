#pragma once
// The mirror manifest: the signed list of a game's files, as a plain array or wrapped in an object.
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/strict_json.hpp"
#include "download/manifest.hpp"

namespace orv::install {

using download::ManifestEntry;

// Entries from a parsed array, in array order. Each is an object (known keys by exact name, a known key
// twice fails, others ignored) or an array of 3 to 7 values in the order path, sha256, size, archive,
// key, chunk_size, chunks. `archive` and `chunks` refuse null; `key` and `chunk_size` take it.
Result<std::vector<ManifestEntry>> parse_manifest_entries(const sjson::Document& doc, const sjson::Value& array);

// The whole body: one JSON value with only white space around it, either an array of entries or an
// object with `files` (and an optional string `version`, dropped). Json errors only: a syntax error
// with its line and column; a document of neither form
// "data did not match any variant of untagged enum ManifestDoc".
Result<std::vector<ManifestEntry>> read_manifest_doc(std::string_view body);

// Entries that name one target once their paths are cleaned (a repeat, "a\b" beside "a/b") would
// download into one partial file at once. Identical ones (size, digest ignoring letter case, archive
// flag) collapse into the first; differing ones refuse the manifest with a Msg. Paths the cleaning
// refuses stay as they are: the download fails them.
Result<std::vector<ManifestEntry>> merge_duplicate_targets(std::vector<ManifestEntry> entries);

}  // namespace orv::install
