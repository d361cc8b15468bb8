#pragma once
// Operating-system services behind one interface; this build carries the Linux implementation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/env.hpp"
#include "core/result.hpp"

namespace orv::platform {

// The application identifier: the data directory's name inside the roaming folder.
inline constexpr std::string_view kAppId = "com.orvellin.launcher";
// Its name inside the temporary folder when there is no roaming folder.
inline constexpr std::string_view kTempDirName = "orvellin";

// The per-user application-data folder (roaming AppData; here the XDG data folder). None when unknown.
std::optional<std::filesystem::path> roaming_data_dir(const EnvLookup& env = process_env());
// The user's Documents folder, when the system names one.
std::optional<std::filesystem::path> documents_dir(const EnvLookup& env = process_env());
// The user's profile (home) folder.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env = process_env());
// The system temporary folder.
std::filesystem::path temp_dir(const EnvLookup& env = process_env());
// The root a fresh filesystem walk would start from when no user folder is known.
std::filesystem::path filesystem_root();

// Logical processors; 0 when the system does not say.
std::uint32_t processor_count();

// This process's id.
std::uint32_t process_id();

// The user's region as two upper-case letters, or none.
std::optional<std::string> user_geo_region(const EnvLookup& env = process_env());

// Makes `dir` (its parent must exist) or accepts it when it already is a private folder of this user:
// a real folder (not a link), owned by us, mode 0700. A folder of ours with wider rights is narrowed.
Result<std::filesystem::path> private_dir(const std::filesystem::path& dir);

// The data directory: the roaming folder joined with kAppId; without one, a private folder of this user
// in the temporary folder (kTempDirName, else kTempDirName-<uid> when that name is taken by someone else).
// The folder is created here; a roaming folder that cannot be created is still answered (its readers and
// writers report their own failures).
Result<std::filesystem::path> data_directory(const EnvLookup& env = process_env());
// The same choice from folders already looked up.
Result<std::filesystem::path> data_directory_in(const std::optional<std::filesystem::path>& roaming,
                                                const std::filesystem::path& temp);

}  // namespace orv::platform
