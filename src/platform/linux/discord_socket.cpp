/*
 * Finds the Discord client's Unix socket, connects to it and exchanges length-prefixed frames over
 * it. Connecting walks the numbered socket names and keeps the first peer that passes the user
 * check; the resulting object owns the descriptor until it is closed, moved from or destroyed.
 * Writing sends header and payload from one buffer, while reading takes the eight-byte header
 * first and uses its length to size the payload, both under one deadline.
 */
#include "platform/discord_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orv::platform {

namespace {

Error os_error(std::string_view what, int err) {
    return Error::msg(fmt::format("{}: {}", what, std::strerror(err)));
}

// Shifting fixes the byte order whatever the host uses: 258 goes out as 02 01 00 00.
void put_u32le(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Each byte is widened before its shift, since a top byte of 128 or more shifted by 24 would not
// fit a signed int.
std::uint32_t get_u32le(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The kernel supplies the peer's user id, so the peer cannot state it itself. Failing to get it
// counts as a foreign peer.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

}  // namespace

std::string discord_socket_dir(const EnvLookup& env) {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
        if (auto v = env(name)) return *v;
    return "/tmp";
}

DiscordSocket::~DiscordSocket() { close(); }

DiscordSocket::DiscordSocket(DiscordSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

DiscordSocket& DiscordSocket::operator=(DiscordSocket&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far would leak if it were overwritten unclosed; the self-move
        // test above keeps this from closing the one being moved.
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Result<DiscordSocket> DiscordSocket::connect(const EnvLookup& env) {
    const std::string dir = discord_socket_dir(env);
    // Holds the reason of the latest failed candidate, which is what the caller sees when all ten
    // fail. This first text survives only when every path was too long to try.
    std::string last = "сокет Discord не найден";
    for (int i = 0; i < 10; ++i) {
        const std::string path = fmt::format("{}/discord-ipc-{}", dir, i);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path holds 108 bytes on Linux with the closing zero, so a path of 107 bytes still
        // fits and the copy below may include its terminator.
        if (path.size() >= sizeof addr.sun_path) continue;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Ends the search at once, because creating a socket does not depend on which name is
        // being tried.
        if (fd < 0) return os_error("сокет не создан", errno);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            last = fmt::format("{}: {}", path, std::strerror(errno));
            ::close(fd);
            continue;
        }
        if (!peer_is_us(fd)) {
            last = fmt::format("{}: сокет чужого пользователя", path);
            ::close(fd);
            continue;
        }
        // A peer that stops reading must not hold a write for ever.
        timeval tv{5, 0};
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return DiscordSocket(fd);
    }
    return Error::msg(last);
}

Result<void> DiscordSocket::write_frame(std::uint32_t opcode, const std::string& payload) {
    if (fd_ < 0) return Error::msg("сокет Discord закрыт");
    std::string frame;
    frame.reserve(8 + payload.size());
    put_u32le(frame, opcode);
    put_u32le(frame, static_cast<std::uint32_t>(payload.size()));
    frame += payload;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // One send may take only part of the frame, so the loop continues from what was sent.
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of SIGPIPE.
        ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("запись в сокет Discord", errno);
        }
        sent += static_cast<std::size_t>(n);
    }
    return ok();
}

Result<IpcFrame> DiscordSocket::read_frame(std::chrono::milliseconds wait, std::uint32_t max_payload) {
    if (fd_ < 0) return Error::msg("сокет Discord закрыт");
    // One deadline serves both reads: with a wait of 300 ms and a header that arrives after 200,
    // the payload has 100 left.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto read_exact = [&](unsigned char* out, std::size_t len) -> Result<void> {
        std::size_t got = 0;
        while (got < len) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Less than a whole millisecond rounds down to 0 and counts as expired. So poll never
            // gets a negative timeout, which would mean waiting without limit.
            if (left.count() <= 0) return Error::msg("Discord не ответил вовремя");
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0) {
                if (errno == EINTR) continue;
                return os_error("ожидание ответа Discord", errno);
            }
            if (r == 0) continue;  // the deadline check above ends it
            ssize_t n = ::recv(fd_, out + got, len - got, 0);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return os_error("чтение из сокета Discord", errno);
            }
            if (n == 0) return Error::msg("Discord закрыл соединение");
            got += static_cast<std::size_t>(n);
        }
        return ok();
    };
    unsigned char header[8];
    ORV_CHECK(read_exact(header, sizeof header));
    IpcFrame f;
    f.opcode = get_u32le(header);
    const std::uint32_t len = get_u32le(header + 4);
    // Checked before the resize, because the length field alone could ask for almost 4 GiB of
    // memory.
    if (len > max_payload) return Error::msg(fmt::format("ответ Discord слишком длинный: {} байт", len));
    f.payload.resize(len);
    // With a length of 0 the loop in read_exact does not run, so an empty payload succeeds without
    // waiting.
    ORV_CHECK(read_exact(reinterpret_cast<unsigned char*>(f.payload.data()), len));
    return f;
}

// Resetting to -1 makes a second close do nothing, which the destructor relies on after an
// explicit close.
void DiscordSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace orv::platform
