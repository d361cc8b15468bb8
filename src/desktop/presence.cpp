/*
 * Keeps the activity shown in the Discord client in step with the catalog and the running game.
 * Each tick gathers the inputs into a snapshot, compares it with the last one sent and writes to
 * the socket only on a difference, connecting first if the socket is closed or was opened for
 * another application id. The socket, its id and the snapshot are dropped together, so a new
 * connection gets the full activity again. The loop's state has no lock and must stay with one
 * thread.
 */
#include "desktop/presence.hpp"

#include <array>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/secret.hpp"

using json = nlohmann::ordered_json;

namespace orv::desktop {

namespace {

constexpr std::string_view kActivityName = "EmF Orvellin";
constexpr std::uint32_t kOpHandshake = 0, kOpFrame = 1, kOpClose = 2;

bool qualifies(const std::string& url) { return url.size() >= 8 && url.compare(0, 8, "https://") == 0; }

struct Inputs {
    std::string app_id, image, website, discord;
};

}  // namespace

std::vector<PresenceButton> presence_buttons(const std::string& website, const std::string& discord) {
    std::vector<PresenceButton> out;
    if (qualifies(website)) out.push_back({"Сайт", website});
    if (qualifies(discord)) out.push_back({"Discord", discord});
    return out;
}

json presence_activity(const PresenceSnapshot& s) {
    json a = json::object();
    a["name"] = kActivityName;
    a["details"] = s.game ? *s.game : std::string("В лаунчере");
    if (s.game) {
        a["state"] = "В игре";
        a["timestamps"] = json{{"start", s.start}};
    }
    // With no image the whole "assets" object is left out, hover text included.
    if (!s.image.empty()) a["assets"] = json{{"large_image", s.image}, {"large_text", kActivityName}};
    if (!s.buttons.empty()) {
        json b = json::array();
        for (const auto& x : s.buttons) b.push_back(json{{"label", x.label}, {"url", x.url}});
        a["buttons"] = std::move(b);
    }
    a["type"] = 0;
    return a;
}

std::string random_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    if (!platform::random_bytes(b).ok()) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<std::uint8_t>(rd());
    }
    // These two bytes carry the version and variant bits: 0xab in byte 6 becomes 0x4b, and 0xff in
    // byte 8 becomes 0xbf.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out += fmt::format("{:02x}", b[i]);
    }
    return out;
}

PresenceLoop::PresenceLoop(PresenceServices services, PresenceTuning tuning)
    : s_(std::move(services)), t_(tuning) {}

std::uint64_t PresenceLoop::now() const {
    if (s_.now_ms) return s_.now_ms();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

// Clearing the snapshot makes the next complete tick send again. `tracked_` is left alone, so a
// game keeps its start time across a reconnect.
void PresenceLoop::reset() {
    if (socket_.is_open()) {
        (void)socket_.write_frame(kOpClose, "{}");
        socket_.close();
    }
    socket_app_id_.clear();
    snapshot_.reset();
}

// The socket stays local until the handshake is accepted, so a failure leaves the members
// untouched and closes nothing that was in use. The wait for the reply blocks the calling thread.
bool PresenceLoop::connect(const std::string& app_id) {
    auto sock = platform::DiscordSocket::connect(s_.env);
    if (!sock.ok()) return false;
    json hello{{"v", 1}, {"client_id", app_id}};
    if (!sock->write_frame(kOpHandshake, hello.dump()).ok()) return false;
    auto reply = sock->read_frame(t_.reply_wait, t_.max_reply);
    if (!reply.ok()) return false;
    // A close frame is the client turning the handshake down (an unknown application id, say).
    if (reply->opcode == kOpClose) return false;
    // With exceptions off, bad JSON comes back as a discarded value. The reply only has to parse;
    // its content is not examined.
    if (json::parse(reply->payload, nullptr, false).is_discarded()) return false;
    socket_ = std::move(*sock);
    socket_app_id_ = app_id;
    return true;
}

bool PresenceLoop::tick() {
    auto slot = s_.catalog.lock();
    if (!slot) {
        reset();
        return false;
    }
    // 1. Four texts, copied under the read lock.
    auto in = slot->read([](const catalog::Catalog* c) -> std::optional<Inputs> {
        if (!c) return std::nullopt;
        return Inputs{c->presence.app_id, c->presence.image, c->links.website, c->links.discord};
    });
    // No catalog is there yet. The tick still returns true, because false would end the loop for
    // good.
    if (!in) {
        reset();
        return true;
    }
    // 2.
    const std::string app_id(text::trim_space(in->app_id));
    if (app_id.empty()) {
        reset();
        return true;
    }
    // 3. A game that cannot be found again counts as none.
    std::optional<std::string> game;
    if (s_.running_game) {
        if (auto id = s_.running_game()) {
            if (auto g = catalog::find_game(*slot, *id); g.ok()) game = g->name;
        }
    }
    // 4-5.
    const std::uint64_t t = now();
    // The start is the time of the tick that first saw the game: seen at 1000, it is still 1000 at
    // 16000. It must hold still, since the snapshot includes it and a moving value would defeat
    // the comparison in step 7. A tick without a game, or with another name, starts it afresh.
    if (!game)
        tracked_.reset();
    else if (!tracked_ || tracked_->name != *game)
        tracked_ = Tracked{*game, t};
    // 6.
    PresenceSnapshot snap;
    snap.app_id = app_id;
    snap.image = std::string(text::trim_space(in->image));
    snap.game = game;
    snap.start = game ? tracked_->start : 0;
    snap.buttons = presence_buttons(in->website, in->discord);
    // 7.
    if (snapshot_ && *snapshot_ == snap) return true;
    // 8.
    if (!socket_.is_open() || socket_app_id_ != app_id) {
        reset();
        if (!connect(app_id)) return true;
    }
    // 9-10.
    json msg{{"cmd", "SET_ACTIVITY"},
             {"args", {{"pid", s_.pid}, {"activity", presence_activity(snap)}}},
             {"nonce", random_uuid_v4()}};
    // Invalid UTF-8 in a name or URL is replaced; by default dump would throw, and the exception
    // would leave the loop and end the process.
    if (auto sent = socket_.write_frame(kOpFrame, msg.dump(-1, ' ', false, json::error_handler_t::replace));
        !sent.ok()) {
        log::debug(kPresenceTarget, "Discord stopped listening", {log::field("error", sent.error())});
        reset();
        return true;
    }
    // Stored only after a successful write; earlier, a failed send would look like an unchanged
    // state and not be repeated.
    snapshot_ = std::move(snap);
    return true;
}

void PresenceLoop::run() {
    while (tick()) std::this_thread::sleep_for(t_.period);
}

void start_presence(PresenceServices services, PresenceTuning tuning) {
    try {
        // The thread outlives this call, so it owns its services by move and its tuning by copy.
        std::thread([services = std::move(services), tuning]() mutable {
            PresenceLoop(std::move(services), tuning).run();
        }).detach();
    } catch (const std::system_error& e) {
        log::panic(fmt::format("не удалось запустить поток Discord: {}", e.what()), __FILE__, __LINE__);
    }
}

}  // namespace orv::desktop
