#pragma once
// Shared checks that keep file operations inside their folders and requests on safe addresses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace orv {

// A stored relative path: "/" and "\" both separate parts, empty and "." parts are dropped,
// ".." or any part holding ":" refuses, and so does a text with no part left or holding a NUL byte.
// The answer is a relative path in the native form (parts joined by the native separator).
std::optional<std::filesystem::path> sanitize_relative_path(std::string_view text);

// An archive entry name placed under `root`; none when it would leave the root, and for a name
// refused as above (a ".." or ":" part, a NUL byte).
// A name with no part left (empty, "./") gives `root` itself.
std::optional<std::filesystem::path> safe_entry_path(const std::filesystem::path& root, std::string_view name);

// Both paths resolved through the file system (links followed); true when the candidate is the root
// or lies below it, compared part by part. False when either cannot be resolved.
bool path_is_within(const std::filesystem::path& root, const std::filesystem::path& candidate);

// The address policy: https anywhere, plain http only to loopback (localhost, 127.0.0.0/8, [::1]).
// Refusal: Msg "небезопасный адрес (требуется HTTPS): " + the address as given.
Result<void> require_https(std::string_view url);

// Game id as a folder or file name: everything but ASCII letters, digits and "-" becomes "_",
// one per character; an id left empty or only "_" becomes "game".
std::string sanitize_game_id(std::string_view id);

// Two ASCII letters (after trimming white space), upper-cased; none otherwise.
std::optional<std::string> region_code(std::string_view text);

// The user's own region lives with the platform layer: platform::user_geo_region() in platform/platform.hpp.

// Equal as paths, without the disk: '/' and '\' both separate, repeated and trailing separators and "."
// parts after the first do not count, a drive letter matches in either case; every other part (".."
// included) must match exactly. An empty path equals nothing.
bool same_folder(std::string_view a, std::string_view b);

}  // namespace orv
