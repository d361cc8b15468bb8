// The presence loop against a stand-in Discord client on a Unix socket in a private runtime folder.
#include <gtest/gtest.h>

#include <set>

#include "core/log.hpp"
#include "desktop/fake_discord.hpp"
#include "desktop/presence.hpp"
#include "support/temp_dir.hpp"

namespace orv::desktop {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using orv::testing::FakeDiscord;
using orv::testing::TempDir;

// Drives the presence loop by hand and reads what reaches the fake client. A loop test puts a
// catalog in the slot, sets the running game and the clock, calls tick() and then inspects the
// recorded frames. A tick opens a connection with a handshake that carries the app id, then sends
// an activity, and writes again only when the activity or the connection has changed; a blank id
// or an empty slot closes the connection. Other tests call the builders of buttons, activities,
// nonces and the socket folder directly, and one runs the real thread.
constexpr std::uint32_t kHandshake = 0, kFrame = 1, kClose = 2;

catalog::Game game(const std::string& id, const std::string& name) {
    catalog::Game g;
    g.id = id;
    g.name = name;
    return g;
}

// Everything one loop needs, on a clock and a running game that the test sets. The order of the
// members matters: loop is built last from services(), which reads tmp and slot, and it is
// destroyed first. The callbacks capture this, so a Rig must stay where it was made.
struct Rig {
    TempDir tmp{"orv-presence"};
    FakeDiscord discord{tmp.path};
    std::shared_ptr<catalog::CatalogSlot> slot = std::make_shared<catalog::CatalogSlot>();
    std::optional<std::string> running;
    std::uint64_t clock = 1'000;
    PresenceTuning tuning{std::chrono::milliseconds(20), std::chrono::milliseconds(300), 64 * 1024};
    PresenceLoop loop{services(), tuning};

    PresenceServices services() {
        PresenceServices s;
        s.catalog = slot;
        s.running_game = [this] { return running; };
        // The runtime folder has to win over TMPDIR here; a loop that looked in the second would
        // find no socket.
        s.env = fixed_env({{"XDG_RUNTIME_DIR", tmp.path.string()}, {"TMPDIR", "/nonexistent"}});
        s.now_ms = [this] { return clock; };
        s.pid = 4242;
        return s;
    }
    void set(const std::string& app_id, const std::string& image = "art",
             const std::string& website = "https://site",
             const std::string& discord_link = "https://discord") {
        // Builds a fresh catalog and swaps it in whole, so the loop sees the change at its next
        // tick and never a half-edited catalog.
        auto c = std::make_shared<catalog::Catalog>();
        c->games = {game("duskfall", "Duskfall"), game("rimefall", "Rimefall")};
        c->presence.app_id = app_id;
        c->presence.image = image;
        c->links.website = website;
        c->links.discord = discord_link;
        slot->replace(c);
    }
    json last_activity() {
        // Gives a null value when no activity has been sent yet, so a lookup in it finds nothing
        // instead of reading past an empty list.
        auto f = discord.frames(kFrame);
        return f.empty() ? json() : f.back().payload["args"]["activity"];
    }
};

TEST(PresenceActivity, ButtonsImageAndIdleFollowTheCatalog) {
    struct Case {
        std::string website, discord;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {"https://orvellin.example", "http://discord.example", {"Сайт"}},
        {"https://a", "https://b", {"Сайт", "Discord"}},
        {"https://", "HTTPS://discord.example", {"Сайт"}},
        {"ftp://x", " https://pad", {}},
        {"", "https://d", {"Discord"}},
    };
    for (const auto& c : cases) {
        auto b = presence_buttons(c.website, c.discord);
        std::vector<std::string> labels;
        for (auto& x : b) labels.push_back(x.label);
        EXPECT_EQ(labels, c.labels) << c.website << " " << c.discord;
        // Only the last button's address is compared, so the row with two buttons checks the
        // Discord one.
        if (!b.empty()) {
            EXPECT_EQ(b.back().url, c.labels.back() == "Сайт" ? c.website : c.discord) << "sent unchanged";
        }
    }
    PresenceSnapshot idle{"1", "", std::nullopt, 0, {}};
    // Comparing the dumped text pins the order of the fields as well as their values. With no
    // game, image or buttons, those fields are left out altogether instead of being sent empty.
    EXPECT_EQ(presence_activity(idle).dump(), R"({"name":"EmF Orvellin","details":"В лаунчере","type":0})");
    PresenceSnapshot playing{"1", "art", "Duskfall", 77, {{"Сайт", "https://s"}}};
    EXPECT_EQ(presence_activity(playing).dump(),
              R"({"name":"EmF Orvellin","details":"Duskfall","state":"В игре","timestamps":{"start":77},)"
              R"("assets":{"large_image":"art","large_text":"EmF Orvellin"},)"
              R"("buttons":[{"label":"Сайт","url":"https://s"}],"type":0})");
}

TEST(PresenceActivity, NoncesAreFreshVersionFourUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto u = random_uuid_v4();
        ASSERT_EQ(u.size(), 36u) << u;
        // In the 36-character form, index 14 is the version digit and index 19 carries the
        // variant, whose two fixed top bits leave only 8, 9, a or b.
        EXPECT_EQ(u[14], '4') << u;
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(PresenceLoop, NothingBeforeACatalogOrWithABlankIdAndAnOpenConnectionIsClosed) {
    Rig r;
    // The slot is still empty here. A tick with nothing to do returns true all the same, and so
    // does the next one, whose id is blank once trimmed.
    EXPECT_TRUE(r.loop.tick());
    r.set(" \t ");
    EXPECT_TRUE(r.loop.tick());
    EXPECT_EQ(r.discord.connections(), 0);

    // The padding must be gone from both values by the time they are sent, as the handshake and
    // the image below show.
    r.set("  1234  ", "  art  ");
    r.loop.tick();
    auto hello = r.discord.frames(kHandshake);
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0].payload, (json{{"v", 1}, {"client_id", "1234"}}));
    auto sent = r.discord.frames(kFrame);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(sent[0].payload["args"]["pid"], 4242);
    EXPECT_EQ(sent[0].payload["args"]["activity"]["assets"]["large_image"], "art");
    EXPECT_EQ(sent[0].payload["args"]["activity"]["details"], "В лаунчере");
    EXPECT_FALSE(sent[0].payload["args"]["activity"].contains("state"));
    EXPECT_FALSE(sent[0].payload["args"]["activity"].contains("timestamps"));

    // Unchanged ticks send nothing at all.
    for (int i = 0; i < 3; ++i) r.loop.tick();
    // Two frames in all, the handshake and the first activity, so the three extra ticks wrote
    // nothing.
    EXPECT_EQ(r.discord.settled().size(), 2u);

    // Blanking the id of an open connection has to say goodbye with a close frame, not just fall
    // silent.
    r.set("");
    r.loop.tick();
    auto bye = r.discord.frames(kClose);
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(bye[0].payload, json::object());
    EXPECT_FALSE(r.loop.connected());

    // The catalog slot emptied again (never in the product, but the same path): also closed.
    r.set("1234");
    r.loop.tick();
    r.slot->replace(nullptr);
    r.loop.tick();
    // One close for the blanked id and one for the emptied slot.
    EXPECT_EQ(r.discord.frames(kClose).size(), 2u);
}

TEST(PresenceLoop, AnIdChangeReconnectsAndSendsAgain) {
    Rig r;
    r.set("111");
    r.loop.tick();
    r.set("222");
    r.loop.tick();
    auto f = r.discord.settled();
    // The expected run is handshake and activity on connection 0, its close, then handshake and
    // activity on connection 1. The id belongs to the handshake, so a new id needs a new
    // connection, and the activity is sent again although it has not changed.
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[2].opcode, kClose);
    EXPECT_EQ(f[2].connection, 0);
    EXPECT_EQ(f[3].opcode, kHandshake);
    EXPECT_EQ(f[3].connection, 1);
    EXPECT_EQ(f[3].payload["client_id"], "222");
    EXPECT_EQ(f[4].opcode, kFrame);
    EXPECT_EQ(f[4].payload["args"]["activity"], f[1].payload["args"]["activity"])
        << "same activity, sent again";
    // A nonce belongs to one message, so even an identical activity gets a fresh one.
    EXPECT_NE(f[4].payload["nonce"], f[1].payload["nonce"]);
}

TEST(PresenceLoop, AGameKeepsItsStartWhileItRunsAndGetsANewOneAfterATickWithout) {
    Rig r;
    r.set("1", " ");
    r.loop.tick();
    EXPECT_FALSE(r.last_activity().contains("assets")) << "a blank image sends no assets";

    r.running = "rimefall";
    // The start is the clock at the tick that first sees the game, here 5000.
    r.clock = 5'000;
    r.loop.tick();
    auto a = r.last_activity();
    EXPECT_EQ(a["details"], "Rimefall");
    EXPECT_EQ(a["state"], "В игре");
    EXPECT_EQ(a["timestamps"], (json{{"start", 5'000}}));

    // The clock moves but the start must not: taking it anew would change the activity and add a
    // third frame to the idle one and the game's.
    r.clock = 9'000;
    r.loop.tick();
    EXPECT_EQ(r.discord.frames(kFrame).size(), 2u) << "same game, same start: nothing sent";

    r.running.reset();
    // This tick without a game is what forgets the start. When the same game comes back at 12000,
    // it counts from 12000 and not from 5000.
    r.loop.tick();
    EXPECT_EQ(r.last_activity()["details"], "В лаунчере");
    r.running = "rimefall";
    r.clock = 12'000;
    r.loop.tick();
    EXPECT_EQ(r.last_activity()["timestamps"]["start"], 12'000);

    // An id the catalog no longer knows counts as no game.
    r.running = "gone";
    r.loop.tick();
    EXPECT_EQ(r.last_activity()["details"], "В лаунчере");

    std::set<std::string> nonces;
    for (auto& f : r.discord.frames(kFrame)) {
        nonces.insert(f.payload["nonce"].get<std::string>());
        EXPECT_EQ(f.payload["args"]["pid"], 4242);
    }
    // Five activities were sent by now, and a repeated nonce would make the set smaller than the
    // list.
    EXPECT_EQ(nonces.size(), r.discord.frames(kFrame).size());
}

TEST(PresenceLoop, AHangUpIsLoggedOnceAndTheNextChangeReconnects) {
    TempDir logs{"orv-presence-log"};
    log::LogOptions lo;
    // Opens the presence messages down to debug while the rest stays at warn, so that the hang-up
    // message can be counted in the log files.
    lo.env = fixed_env({{log::kFilterEnv, "warn,orvellin_launcher_lib::presence=debug"}});
    auto handle = log::init_logging(logs.path, lo);
    ASSERT_TRUE(handle);
    Rig r;
    r.set("1");
    r.loop.tick();
    r.discord.hang_up();
    r.loop.tick();  // unchanged: the closed connection goes unnoticed
    r.running = "duskfall";
    // The first write after a hang-up may still be taken by the socket; the loop notices at the latest
    // at the next change.
    for (int i = 0; i < 3 && r.loop.connected(); ++i) {
        r.clock += 1'000;
        r.running = i % 2 ? "duskfall" : "rimefall";
        r.loop.tick();
    }
    EXPECT_FALSE(r.loop.connected());
    r.clock += 1'000;
    // The lost connection alone is reason enough to reconnect: the game is the same as in the tick
    // before, yet a handshake and an activity go out on connection 1.
    r.loop.tick();
    EXPECT_TRUE(r.loop.connected());
    EXPECT_EQ(r.discord.connections(), 2);
    EXPECT_EQ(r.discord.frames(kHandshake).size(), 2u);
    EXPECT_EQ(r.discord.frames(kFrame).back().connection, 1);
    // Flushed before the files are read, or the message might still be waiting to be written.
    log::flush();
    std::string text;
    for (auto& e : fs::directory_iterator(logs.path)) text += orv::testing::slurp(e.path());
    std::size_t n = 0;
    for (auto at = text.find("Discord stopped listening"); at != std::string::npos;
         at = text.find("Discord stopped listening", at + 1))
        ++n;
    EXPECT_EQ(n, 1u) << text;
    handle.reset();
}

TEST(PresenceLoop, ABadHandshakeIsASilentFailedConnectWithinTheBound) {
    // Whatever way the client fails to answer, a tick must come back by itself, leave no half-open
    // connection and send no activity. Each mode gets its own Rig, so the frame counts start from
    // nothing.
    for (auto mode : {FakeDiscord::Mode::Refuse, FakeDiscord::Mode::HugeLength, FakeDiscord::Mode::Silent}) {
        Rig r;
        r.discord.mode = mode;
        r.set("1");
        const auto t0 = std::chrono::steady_clock::now();
        r.loop.tick();
        r.loop.tick();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << static_cast<int>(mode);
        EXPECT_FALSE(r.loop.connected());
        EXPECT_EQ(r.discord.frames(kFrame).size(), 0u) << static_cast<int>(mode);
        EXPECT_EQ(r.discord.frames(kHandshake).size(), 2u) << "tried again at the next tick";
        r.discord.mode = FakeDiscord::Mode::Ready;
        r.loop.tick();
        EXPECT_EQ(r.discord.frames(kFrame).size(), 1u) << "and connects once the client answers";
    }
}

TEST(PresenceLoop, TheThreadTicksAtOnceAndEndsWithItsCatalog) {
    TempDir tmp{"orv-presence-thread"};
    FakeDiscord discord{tmp.path};
    auto slot = std::make_shared<catalog::CatalogSlot>();
    auto c = std::make_shared<catalog::Catalog>();
    c->presence.app_id = "9";
    slot->replace(c);
    PresenceServices s;
    s.catalog = slot;
    s.env = fixed_env({{"TMPDIR", tmp.path.string()}});
    start_presence(std::move(s),
                   PresenceTuning{std::chrono::milliseconds(10), std::chrono::milliseconds(500), 1024});
    // The thread runs on its own time, so the test polls, for about 2.5 seconds at the longest,
    // instead of calling tick().
    for (int i = 0; i < 500 && discord.frames(kFrame).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(discord.frames(kFrame).size(), 1u) << "the socket folder falls back to TMPDIR";
    // The life of the slot ends the thread, not that of the catalog, which c still holds. Another
    // owner of the slot kept in this test would keep the loop running, and the close frame below
    // would not come.
    slot.reset();
    for (int i = 0; i < 500 && discord.frames(kClose).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(discord.frames(kClose).size(), 1u);
}

TEST(DiscordSocketDir, FirstSetVariableElseTmp) {
    using M = std::map<std::string, std::string>;
    // The order matters when several variables are set: XDG_RUNTIME_DIR goes before TMPDIR, and
    // TMP before TEMP.
    EXPECT_EQ(platform::discord_socket_dir(fixed_env(M{{"TMP", "/b"}, {"TEMP", "/c"}})), "/b");
    EXPECT_EQ(platform::discord_socket_dir(fixed_env(M{{"XDG_RUNTIME_DIR", "/a"}, {"TMPDIR", "/b"}})), "/a");
    EXPECT_EQ(platform::discord_socket_dir(fixed_env(M{{"TEMP", "/c"}})), "/c");
    EXPECT_EQ(platform::discord_socket_dir(fixed_env(M{})), "/tmp");
}

}  // namespace
}  // namespace orv::desktop
