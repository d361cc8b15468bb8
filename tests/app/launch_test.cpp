// The play button through the launcher: signed in through the test browser, a loopback login server,
// and the stand-in client started for real from a temporary install folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "account/account_fixture.hpp"
#include "account/game_ticket.hpp"
#include "app_fixture.hpp"
#include "support/fake_game_client.hpp"
#include "support/game_login_server.hpp"
#include "support/oidc_provider.hpp"

namespace orv::app::testing {
namespace {

namespace fs = std::filesystem;

// Member order matters: the two servers come before the launcher, so they are destroyed after it
// and are there for as long as it runs. The folder is built from the launcher's temporary path and
// has to follow it.
struct LauncherLaunch : ::testing::Test {
    test::OidcProvider idp;
    test::GameLoginServer login;
    Launcher l;
    account::testing::Browser browser;
    fs::path folder = l.tmp.path / "Games" / "Duskfall";

    void SetUp() override {
        // The issuer and client id have to be in place before start(), which builds the app's
        // environment from vars.
        l.vars["ORVELLIN_ID_ISSUER"] = idp.issuer();
        l.vars["ORVELLIN_ID_CLIENT"] = idp.client_id();
        ASSERT_TRUE(l.start());
        l.app()->account_tuning.callback_read = std::chrono::milliseconds(500);
        test::install_fake_client(folder / "Bin", "Emf.exe");
        catalog::Game g;
        g.id = "duskfall";
        g.login = login.url();
        g.tact = catalog::Source{};
        g.tact->region = "eu";
        // The catalog writes the path with a backslash, while the client was installed as
        // Bin/Emf.exe; the launch has to translate the separator.
        g.executable = {"Bin\\Emf.exe", ""};
        auto c = std::make_shared<catalog::Catalog>();
        c->games = {g};
        l.app()->catalog.replace(std::move(c));
        {
            // Command handlers read the settings too, so the test writes them under the same
            // mutex.
            std::unique_lock lk(l.app()->settings.mu);
            l.app()->settings.value.install_paths["duskfall"] = folder;
            // The double space and the quotes test the splitting: the result must be two
            // arguments, "-windowed" and "two words", with no empty one between them.
            l.app()->settings.value.extra_launch_args = "-windowed  \"two words\"";
        }
        login.expect_ticket("TC-ticket-0001");
    }
    // The sign-in command answers only once the browser has been through the login page, so it is
    // sent without waiting. The steps are: pump until an address has been opened, visit it without
    // its four-character prefix, then collect the reply.
    void sign_in() {
        auto call = l.h.invoke("main", "orvellin_id_sign_in");
        ASSERT_TRUE(l.h.pump_until([&] { return !l.h.opened().empty(); }));
        browser.visit(l.h.opened().front().substr(4));
        auto r = l.h.wait_reply(call, std::chrono::seconds(20));
        ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no reply");
    }
    // The client runs in a session of its own and could outlive a test that stopped halfway, so it
    // is ended here in any case.
    void TearDown() override { test::stop_fake_client(folder / "Bin"); }
};

TEST_F(LauncherLaunch, HandsTheTicketAndStartsTheClientOnItsOwn) {
    sign_in();
    // A descriptor this process left inheritable must still not reach the client.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // The check further down accepts descriptors below 3, so the leaked one must not have landed
    // on a standard stream.
    ASSERT_GE(leaked, 3);
    auto r = l.call("launch_game", {{"gameId", "duskfall"}});
    ::close(leaked);
    ASSERT_TRUE(r.ok) << r.value.dump();
    const auto pid = r.value["pid"].get<std::uint32_t>();
    // Comparing the text pins the key order and shows that fallback is present as null, not left
    // out.
    EXPECT_EQ(r.value.dump(), "{\"pid\":" + std::to_string(pid) + ",\"fallback\":null}");

    auto rec = test::fake_client_record(folder / "Bin");
    ASSERT_TRUE(rec);
    const fs::path exe = folder / "Bin" / "Emf.exe";
    EXPECT_EQ((*rec)["argv"], nlohmann::json({exe.string(), "-launcherlogin", "-windowed", "two words"}));
    EXPECT_EQ((*rec)["cwd"], fs::canonical(folder / "Bin").string());
    // The client's own record of its pid matches the reply, so the launcher reports the client
    // itself and not a process in between.
    EXPECT_EQ((*rec)["pid"], pid);
    EXPECT_EQ((*rec)["sid"], pid);  // a session of its own
    for (const auto& fd : (*rec)["fds"]) EXPECT_LT(fd.get<int>(), 3) << "descriptor " << fd << " reached the client";
    // The fixture's vars hold no PATH, so this value can only come from the environment of the
    // test process.
    EXPECT_EQ((*rec)["env"]["PATH"], std::string(::getenv("PATH")));

    platform::UserRegistry reg(l.config_home / "com.orvellin.launcher" / "registry");
    auto text = [&](const char* name) {
        auto v = reg.get(account::kLaunchOptionsKey, name);
        return v.ok() && *v ? std::get<std::string>(**v) : std::string("<none>");
    };
    auto blob = reg.get(account::kLaunchOptionsKey, "WEB_TOKEN");
    ASSERT_TRUE(blob.ok() && *blob);
    // The ticket is stored protected, not as plain text. Reading it back takes a protector on the
    // same folder and the same entropy as the launch used.
    platform::SecretProtector protector(l.config_home / "com.orvellin.launcher");
    auto plain = protector.unprotect(std::get<std::vector<std::uint8_t>>(**blob), account::web_token_entropy());
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), "TC-ticket-0001");
    EXPECT_EQ(text("CONNECTION_STRING"), "127.0.0.1:8085");
    EXPECT_EQ(text("LOCALE"), "ruRU");
    EXPECT_EQ(text("LOCALE_AUDIO"), "ruRU");
    EXPECT_EQ(text("REGION"), "EU");
    EXPECT_EQ(text("GAME_ACCOUNT"), "PLAYER1");
    EXPECT_TRUE(fs::exists(folder / "Bin" / "WTF" / "Config.wtf"));

    test::stop_fake_client(folder / "Bin");
    // Reaped by the launcher: no zombie is left in the process table.
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

TEST_F(LauncherLaunch, ARefusedTicketSignsOutAndStartsWithoutTheSwitch) {
    sign_in();
    // Set after the sign-in, so the account is good and only the request for a ticket is refused.
    idp.set([](auto& s) { s.ticket_status = 403; });
    auto r = l.call("launch_game", {{"gameId", "duskfall"}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    // The launch itself still succeeds; fallback carries the reason why the client was started
    // without a login.
    EXPECT_EQ(r.value["fallback"], "sign_in_again");
    auto rec = test::fake_client_record(folder / "Bin");
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["argv"].size(), 3u);  // the program, "-windowed", "two words"
    // Signing out has to clear both the stored file and the profile held in memory.
    EXPECT_FALSE(fs::exists(l.data_dir / "orvellin-id.json"));
    EXPECT_FALSE(l.app()->session->cache.profile);
}

}  // namespace
}  // namespace orv::app::testing
