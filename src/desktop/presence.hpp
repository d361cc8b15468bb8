#pragma once
// Discord rich presence: a loop on a thread of its own that shows the launcher or the running game
// in the Discord desktop client, sending only when what it shows has changed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/load.hpp"
#include "core/env.hpp"
#include "platform/discord_socket.hpp"

namespace orv::desktop {

inline constexpr std::string_view kPresenceTarget = "orvellin_launcher_lib::presence";

struct PresenceTuning {
    std::chrono::milliseconds period{15'000};     // sleep after each tick
    std::chrono::milliseconds reply_wait{5'000};  // the handshake's reply
    std::uint32_t max_reply = 64 * 1024;          // bytes of the handshake's reply payload
};

// What the loop reads of the rest of the program.
struct PresenceServices {
    // Held weakly: when it is gone (only ever in tests) the loop ends.
    std::weak_ptr<const catalog::CatalogSlot> catalog;
    // The id of the first catalog game whose client runs; may block for a process snapshot.
    std::function<std::optional<std::string>()> running_game;
    EnvLookup env = process_env();
    std::function<std::uint64_t()> now_ms;  // empty: the system clock, 0 before 1970
    std::uint64_t pid = platform::current_process_id();
};

struct PresenceButton {
    std::string label;
    std::string url;
    bool operator==(const PresenceButton&) const = default;
};

// What the last successful send carried.
struct PresenceSnapshot {
    std::string app_id;
    std::string image;
    std::optional<std::string> game;
    std::uint64_t start = 0;  // meaningful with a game only
    std::vector<PresenceButton> buttons;
    bool operator==(const PresenceSnapshot&) const = default;
};

// "Сайт" and "Discord", each only for a URL that begins with exactly "https://".
std::vector<PresenceButton> presence_buttons(const std::string& website, const std::string& discord);
// The activity object of a snapshot, with no key beyond those the client shows.
nlohmann::ordered_json presence_activity(const PresenceSnapshot& s);
// A random UUID, version 4, lower-case with hyphens.
std::string random_uuid_v4();

class PresenceLoop {
  public:
    PresenceLoop(PresenceServices services, PresenceTuning tuning = {});
    // One tick; false when the catalog's owner is gone.
    bool tick();
    // A tick at once, then one `period` after each; ends only when the catalog's owner is gone.
    void run();

    bool connected() const { return socket_.is_open(); }

  private:
    struct Tracked {
        std::string name;
        std::uint64_t start = 0;
    };
    void reset();
    bool connect(const std::string& app_id);
    std::uint64_t now() const;

    PresenceServices s_;
    PresenceTuning t_;
    platform::DiscordSocket socket_;
    std::string socket_app_id_;
    std::optional<PresenceSnapshot> snapshot_;
    std::optional<Tracked> tracked_;
};

// Starts the loop on a detached thread; a thread the system refuses ends the program.
void start_presence(PresenceServices services, PresenceTuning tuning = {});

}  // namespace orv::desktop
