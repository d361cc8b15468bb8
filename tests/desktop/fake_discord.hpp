#pragma once
// A stand-in for the Discord desktop client: listens on `discord-ipc-0` in a folder, records every
// frame of every connection and answers the handshake as its mode says.
//
//   FakeDiscord d(dir);            // answers each handshake with a READY frame
//   d.mode = FakeDiscord::Mode::Silent;
//   d.frames();                    // {connection, opcode, payload}, in arrival order
//   d.hang_up();                   // closes every open connection from this side
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv::testing {

class FakeDiscord {
  public:
    enum class Mode { Ready, Refuse, HugeLength, Silent };
    struct Frame {
        int connection;
        std::uint32_t opcode;
        nlohmann::json payload;
    };

    std::atomic<Mode> mode{Mode::Ready};

    explicit FakeDiscord(const std::filesystem::path& dir) {
        path_ = (dir / "discord-ipc-0").string();
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 8);
        if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDiscord() {
        stop_ = true;
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        thread_.join();
        for (auto& c : conns_) ::close(c.fd);
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        ::unlink(path_.c_str());
    }

    std::vector<Frame> frames() const {
        std::lock_guard lk(mu_);
        return frames_;
    }
    std::vector<Frame> settled() const {
        settle();
        std::lock_guard lk(mu_);
        return frames_;
    }
    // Frames of one opcode, in order.
    std::vector<Frame> frames(std::uint32_t opcode) const {
        std::vector<Frame> out;
        for (auto& f : settled())
            if (f.opcode == opcode) out.push_back(f);
        return out;
    }
    int connections() const { return accepted_; }
    // Frames arrive on the server's thread: waits until no new one has come for 50 ms.
    void settle() const {
        std::size_t seen = frames().size();
        for (int quiet = 0; quiet < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::size_t now = frames().size();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
    }
    void hang_up() {
        hang_up_ = true;
        (void)!::write(wake_[1], "x", 1);
        for (int i = 0; i < 500 && hang_up_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

  private:
    struct Conn {
        int fd;
        int id;
        std::string buf;
    };

    static void put(std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    static std::uint32_t get(const std::string& s, std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
        return v;
    }
    // `len` other than the payload's own size announces a length that never comes.
    static void send_frame(int fd, std::uint32_t op, const std::string& payload, std::uint32_t len = 0) {
        std::string f;
        put(f, op);
        put(f, len ? len : static_cast<std::uint32_t>(payload.size()));
        f += payload;
        (void)!::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    }

    void on_frame(Conn& c, std::uint32_t op, const std::string& payload) {
        {
            std::lock_guard lk(mu_);
            frames_.push_back({c.id, op, nlohmann::json::parse(payload, nullptr, false)});
        }
        if (op != 0) return;
        switch (mode.load()) {
            case Mode::Ready:
                send_frame(c.fd, 1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})");
                break;
            case Mode::Refuse:
                send_frame(c.fd, 2, R"({"code":4000,"message":"Invalid Client ID"})");
                break;
            case Mode::HugeLength:
                send_frame(c.fd, 1, "{", 0xfffffff0u);
                break;
            case Mode::Silent:
                break;
        }
    }

    void serve() {
        while (!stop_) {
            if (hang_up_) {
                for (auto& c : conns_) ::close(c.fd);
                conns_.clear();
                hang_up_ = false;
            }
            std::vector<pollfd> p{{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            for (auto& c : conns_) p.push_back({c.fd, POLLIN, 0});
            if (::poll(p.data(), p.size(), 1000) <= 0) continue;
            if (p[1].revents) {
                char x[16];
                (void)!::read(wake_[0], x, sizeof x);
            }
            if (p[0].revents & POLLIN) {
                int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) conns_.push_back({fd, accepted_++, {}});
            }
            for (std::size_t i = 2; i < p.size(); ++i) {
                if (!p[i].revents) continue;
                Conn& c = conns_[i - 2];
                char buf[4096];
                ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.buf.append(buf, static_cast<std::size_t>(n));
                while (c.buf.size() >= 8 && c.buf.size() >= 8 + get(c.buf, 4)) {
                    std::uint32_t op = get(c.buf, 0), len = get(c.buf, 4);
                    std::string payload = c.buf.substr(8, len);
                    c.buf.erase(0, 8 + len);
                    on_frame(c, op, payload);
                }
            }
            std::erase_if(conns_, [](const Conn& c) { return c.fd < 0; });
        }
    }

    std::string path_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false}, hang_up_{false};
    std::atomic<int> accepted_{0};
    std::vector<Conn> conns_;
    mutable std::mutex mu_;
    std::vector<Frame> frames_;
    std::thread thread_;
};

}  // namespace orv::testing
