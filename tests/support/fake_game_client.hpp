#pragma once
// The stand-in game client as tests use it. The target defines ORV_FAKE_GAME_CLIENT (the built program)
// and depends on orv_fake_game_client.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace orv::test {

// Copies the program into `folder` under `name` (made with its parents); the copy's path.
inline std::filesystem::path install_fake_client(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    auto to = folder / name;
    std::filesystem::copy_file(ORV_FAKE_GAME_CLIENT, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    return to;
}

// What the client started from `folder` recorded: argv, cwd, pid, sid, fds, env.
inline std::optional<nlohmann::json> fake_client_record(const std::filesystem::path& folder,
                                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto file = folder / "launch-record.json";
    if (!wait_until([&] { return std::filesystem::exists(file); }, limit)) return std::nullopt;
    return nlohmann::json::parse(orv::testing::slurp(file));
}

// Tells the client in `folder` to end.
inline void stop_fake_client(const std::filesystem::path& folder) { orv::testing::spit(folder / "stop", ""); }

}  // namespace orv::test
