#pragma once
// The Discord desktop client's local socket: frames of a little-endian u32 opcode, a little-endian
// u32 length and a UTF-8 JSON payload.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/result.hpp"

namespace orv::platform {

struct IpcFrame {
    std::uint32_t opcode = 0;
    std::string payload;
};

// The folder of the client's sockets: the first of XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP that is set,
// else /tmp.
std::string discord_socket_dir(const EnvLookup& env);

class DiscordSocket {
  public:
    DiscordSocket() = default;
    ~DiscordSocket();
    DiscordSocket(DiscordSocket&& o) noexcept;
    DiscordSocket& operator=(DiscordSocket&& o) noexcept;
    DiscordSocket(const DiscordSocket&) = delete;
    DiscordSocket& operator=(const DiscordSocket&) = delete;

    // The first of discord-ipc-0 to discord-ipc-9 in the folder that accepts a connection and whose
    // peer runs as this user (another account could otherwise listen in a shared folder).
    static Result<DiscordSocket> connect(const EnvLookup& env);

    bool is_open() const { return fd_ >= 0; }
    // Header and payload, whole. A peer that has gone is an error, never a signal.
    Result<void> write_frame(std::uint32_t opcode, const std::string& payload);
    // One frame within `wait`; a length above `max_payload` is refused before anything is read.
    Result<IpcFrame> read_frame(std::chrono::milliseconds wait, std::uint32_t max_payload);
    void close();

  private:
    explicit DiscordSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// This process's id.
std::uint64_t current_process_id();

}  // namespace orv::platform
