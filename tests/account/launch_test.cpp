// launch_game's roads with a recording spawner: the account ticket and its fallbacks, the registry, the
// refusals before anything starts, and the client's command line.
#include <gtest/gtest.h>

#include "account/launch.hpp"
#include "account/login.hpp"
#include "account_fixture.hpp"
#include "support/game_login_server.hpp"

namespace orv::account::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Runs launch_game against a small catalog, an identity provider and a loopback login server, and
// checks what comes out of it: the reply, the client's command line, the registry and the saved
// sessions. The Launch fixture sets up a game that can start; a test then signs in, changes a
// server's answers and calls launch(), whose spawner records the call and starts no process. Where
// cases share one fixture, state carries over from one to the next, so the fallback tables set the
// session and the stale ticket anew inside the loop.
TEST(LaunchArgs, Split) {
    struct Case {
        std::string in;
        std::vector<std::string> want;
    };
    // Quotes switch blank-splitting off and on inside an argument without ending it, so a"b c"d
    // gives the single argument "ab cd". A pair of quotes with nothing in it yields no argument,
    // and an unclosed quote runs to the end of the text, keeping its tab and last space. The
    // no-break and ideographic spaces split like ordinary blanks. A backslash is no escape: in \"q
    // it stays in the text and the quote after it opens a quoted part, which gives \q.
    const std::vector<Case> cases = {
        {"", {}},
        {"-windowed  \"two words\"", {"-windowed", "two words"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\" x \"\"", {"x"}},
        {"-a \"rest  of\ttext ", {"-a", "rest  of\ttext "}},
        {"x\xC2\xA0y\xE3\x80\x80z\n", {"x", "y", "z"}},
        {"back\\slash \\\"q", {"back\\slash", "\\q"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_launch_args(c.in), c.want) << c.in;
}

// Members are initialised in the order they are declared, so env has to stay ahead of install and
// where, which read its temporary folder, and install ahead of exe.
struct Launch : ::testing::Test {
    AccountEnv env;
    test::GameLoginServer login;
    catalog::CatalogSlot slot;
    SharedSettings settings;
    fs::path install = env.tmp.path / "Games" / "Duskfall";
    fs::path exe = install / "Emf.exe";
    LaunchOptions where{platform::UserRegistry(env.tmp.path / "config" / "registry"),
                        platform::SecretProtector(env.tmp.path / "config")};
    struct Started {
        fs::path program;
        std::vector<std::string> args;
        fs::path working;
    };
    std::vector<Started> started;
    LoginStore older;  // the e-mail login

    void SetUp() override {
        older.path = env.tmp.path / "data" / "account.json";
        older.protector = platform::SecretProtector(env.tmp.path / "config");
        fs::create_directories(install);
        // The recording spawner does not run this file, so two bytes are enough; it has to exist,
        // because a launch without it is refused.
        orv::testing::spit(exe, "MZ");
        settings.value.install_paths["duskfall"] = install;
        // This is the player's own argument, which the tests expect at the end of the command line
        // whether or not a ticket is handed over.
        settings.value.extra_launch_args = "-windowed";
        catalog::Game g;
        g.id = "duskfall";
        g.login = login.url();
        g.tact = catalog::Source{};
        g.tact->region = "eu";
        catalog_of(g);
        login.expect_ticket("TC-ticket-0001");
        // A stale ticket of an earlier launch and a value the launch never touches.
        ASSERT_TRUE(where.registry->set(kLaunchOptionsKey, {{"WEB_TOKEN", std::vector<std::uint8_t>{1, 2}},
                                                            {"OTHER", std::string("kept")}})
                        .ok());
    }
    // Replaces the whole catalog, so a second call within a test drops the game that SetUp put
    // there.
    void catalog_of(catalog::Game g) {
        auto c = std::make_shared<catalog::Catalog>();
        c->games = {std::move(g)};
        slot.replace(std::move(c));
    }
    // Signed in with a session in the file; with `cached`, its access token is already in memory.
    void sign_in(bool cached) {
        // The refresh token is newly minted at each call, so a case can sign in again after an
        // earlier one was signed out and its session file removed.
        ASSERT_TRUE(save_session(env.store, env.config(), "Имя", "a@b.c", "", env.idp.mint_refresh_token()).ok());
        env.store.cache.profile = Profile{"Имя", "a@b.c", ""};
        env.store.cache.loaded = true;
        // This renewal asks the provider for a token itself, so a test that counts refresh
        // requests has to read the counter after sign_in, not before.
        if (cached) {
            auto r = run_on<Renewal>(env.rt, [&]() -> asio::awaitable<Renewal> {
                co_return co_await renew_session(env.store, env.config(), env.http, std::nullopt, env.fast());
            });
            ASSERT_TRUE(std::holds_alternative<Renewal::Token>(r.v));
        }
    }
    Result<json> launch(std::string id = "duskfall") {
        // Takes copies of the program, arguments and folder for the checks after the run. The
        // made-up process id 4242 comes back as "pid" in the reply.
        Spawner spawn = [this](const fs::path& p, const std::vector<std::string>& a, const fs::path& w)
            -> Result<std::uint32_t> {
            started.push_back({p, a, w});
            return 4242u;
        };
        LaunchServices s{slot, settings, env.store, older, env.http, fixed_env(env.vars), env.fast(), where, spawn};
        return run_on<Result<json>>(env.rt, [&]() -> asio::awaitable<Result<json>> {
            co_return co_await launch_game(s, id);
        });
    }
    // False both when the value is absent and when the registry cannot be read.
    bool has_web_token() {
        auto v = where.registry->get(kLaunchOptionsKey, "WEB_TOKEN");
        return v.ok() && v->has_value();
    }
    // With nothing started this returns a marker, so a comparison fails with a readable text
    // instead of calling back() on an empty vector.
    std::vector<std::string> args() { return started.empty() ? std::vector<std::string>{"<not started>"} : started.back().args; }
};

TEST_F(Launch, HandsTheAccountTicketToTheClient) {
    sign_in(true);
    auto r = launch();
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    // The JSON type keeps insertion order, so comparing the dumped text also fixes the order of
    // the keys.
    EXPECT_EQ(r->dump(), R"({"pid":4242,"fallback":null})");
    EXPECT_EQ(args(), (std::vector<std::string>{"-launcherlogin", "-windowed"}));
    EXPECT_EQ(started.back().program, exe);
    EXPECT_EQ(started.back().working, install);
    // The catalog's region "eu" is written in upper case. The two stars open first the result and
    // then the optional value inside it.
    auto region = where.registry->get(kLaunchOptionsKey, "REGION");
    EXPECT_EQ(std::get<std::string>(**region), "EU");
    EXPECT_TRUE(fs::exists(install / "WTF" / "Config.wtf"));
}

TEST_F(Launch, ExpiredCachedTokenIsRenewedOnce) {
    sign_in(true);
    env.idp.expire_access_tokens();
    const auto refreshes = env.idp.token_requests("refresh_token");
    auto r = launch();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["fallback"], nullptr);
    EXPECT_EQ(env.idp.token_requests("refresh_token"), refreshes + 1);
    // The fixture is new for this test, so the total can be compared directly: one ticket request
    // with the expired token, and a second with the renewed one.
    EXPECT_EQ(env.idp.ticket_bearers().size(), 2u);
    EXPECT_EQ(args().front(), "-launcherlogin");
}

TEST_F(Launch, RefusedSessionSignsOutAndStartsWithoutTicket) {
    struct Case {
        const char* name;
        int status;
        std::size_t renewals;
        std::size_t ticket_requests;
    };
    // A 401 may only mean an old access token, so it earns one renewal and a second try: 1
    // renewal, 2 ticket requests. A 403 ends the attempt at once, with 0 renewals and 1 request.
    // Both then sign the player out.
    for (const Case& c : {Case{"401 twice", 401, 1, 2}, Case{"403", 403, 0, 1}}) {
        started.clear();
        sign_in(true);
        ASSERT_TRUE(where.registry->set(kLaunchOptionsKey, "WEB_TOKEN", std::vector<std::uint8_t>{1}).ok());
        env.idp.set([&](auto& s) { s.ticket_status = c.status; });
        // The provider's counters run on across the cases, so the checks below compare differences
        // with the values read here, after sign_in has done its own renewal.
        const auto refreshes = env.idp.token_requests("refresh_token");
        const auto tickets = env.idp.ticket_bearers().size();
        auto r = launch();
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r->dump(), R"({"pid":4242,"fallback":"sign_in_again"})") << c.name;
        EXPECT_EQ(env.idp.token_requests("refresh_token") - refreshes, c.renewals) << c.name;
        EXPECT_EQ(env.idp.ticket_bearers().size() - tickets, c.ticket_requests) << c.name;
        EXPECT_FALSE(fs::exists(env.session_file)) << c.name;
        EXPECT_FALSE(env.store.cache.profile) << c.name;
        ASSERT_FALSE(env.idp.revoked().empty()) << c.name;
        // The revoked token has to be the one used last. In the 401 case that is the renewed
        // token, not the one cached before the launch.
        EXPECT_EQ(env.idp.revoked().back(), env.idp.ticket_bearers().back()) << c.name;
        EXPECT_FALSE(has_web_token()) << c.name;
        EXPECT_EQ(args(), std::vector<std::string>{"-windowed"}) << c.name;
    }
}

TEST_F(Launch, OtherFallbacksKeepTheSession) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* fallback;
        bool cached = true;  // the access token is in memory; else the launch renews first
    };
    // The uncached case stands first, before a sign_in in this test has fetched an access token;
    // sign_in(false) has no step of its own that drops one. With a token in memory the launch
    // could go straight to the ticket request and miss the 503 on renewal.
    const std::vector<Case> cases = {
        {"provider unreachable on renewal", [&] { env.idp.set([](auto& s) { s.token_status = 503; }); },
         "unavailable", false},
        {"no game account",
         [&] {
             env.idp.set([](auto& s) {
                 s.ticket_status = 404;
                 s.ticket_body = R"({"error":"no_game_account"})";
             });
         },
         "no_game_account"},
        {"hand-off fails", [&] { login.set([](auto& s) { s.portal_status = 500; }); }, "unavailable"},
    };
    for (const auto& c : cases) {
        // The reset has to come before sign_in: the first case leaves token_status at 503, and the
        // renewal inside sign_in(true) would fail on it.
        env.idp.set([](auto& s) { s = {}; });
        login.set([](auto& s) { s = {}; });
        sign_in(c.cached);
        ASSERT_TRUE(where.registry->set(kLaunchOptionsKey, "WEB_TOKEN", std::vector<std::uint8_t>{1}).ok());
        c.arrange();
        auto r = launch();
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ((*r)["fallback"], c.fallback) << c.name;
        EXPECT_TRUE(fs::exists(env.session_file)) << c.name;
        EXPECT_TRUE(env.store.cache.profile) << c.name;
        // Keeping the session does not mean keeping the client's old ticket: a start without a new
        // one still removes WEB_TOKEN.
        EXPECT_FALSE(has_web_token()) << c.name;
        EXPECT_EQ(args(), std::vector<std::string>{"-windowed"}) << c.name;
    }
}

TEST_F(Launch, OlderLoginRoad) {
    struct Case {
        const char* name;
        bool signed_in;               // an Orvellin ID session is cached
        std::function<void()> arrange;
        std::string server;           // the saved login's server; empty: the game's
        int check_status;
        // Holds one of three outcomes, told apart by the first character: empty means an Http
        // error, a leading brace the exact reply, and other text the refusal shown to the player.
        std::string want;             // the reply, or the refusal's text
        bool handed;
        bool file_after;
    };
    // A 401 on the saved ticket deletes the saved login. The launch is then refused if the account
    // road was not tried, but goes on with that road's fallback if it was. A valid saved ticket is
    // handed over, and clears the fallback after a failed hand-off but not after sign_in_again. A
    // login saved for another server is left alone and the game starts without a ticket, while a
    // failed check refuses the launch and keeps the file.
    const std::vector<Case> cases = {
        {"expired, nothing else tried", false, [] {}, "", 401, "Сессия истекла. Войдите снова.", false, false},
        {"expired after no game account", true,
         [&] {
             env.idp.set([](auto& s) {
                 s.ticket_status = 404;
                 s.ticket_body = R"({"error":"no_game_account"})";
             });
         },
         "", 401, R"({"pid":4242,"fallback":"no_game_account"})", false, false},
        {"valid after a failed account hand-off", true, [&] { login.set([](auto& s) { s.portal_failures = 1; }); },
         "", 200, R"({"pid":4242,"fallback":null})", true, true},
        {"valid after sign_in_again", true, [&] { env.idp.set([](auto& s) { s.ticket_status = 403; }); }, "", 200,
         R"({"pid":4242,"fallback":"sign_in_again"})", true, true},
        {"saved for another server", false, [] {}, "https://other.example.org", 401, R"({"pid":4242,"fallback":null})",
         false, true},
        {"check fails", false, [] {}, "", 500, "", false, true},
    };
    for (const auto& c : cases) {
        env.idp.set([](auto& s) { s = {}; });
        login.set([&](auto& s) {
            s = {};
            s.check_status = c.check_status;
        });
        // Drops the profile and token of the case before; otherwise a case with signed_in false
        // would still find an account in memory.
        env.store.cache = {};
        started.clear();
        if (c.signed_in) sign_in(true);
        ASSERT_TRUE(save_login(older, "a@b.c", c.server.empty() ? login.url() : c.server, "TC-older-1").ok());
        login.expect_ticket("TC-older-1");
        ASSERT_TRUE(where.registry->set(kLaunchOptionsKey, "WEB_TOKEN", std::vector<std::uint8_t>{1}).ok());
        // Runs after the reset and the sign-in, and changes single fields, so the check_status set
        // above stays in force.
        c.arrange();
        const auto checks = login.check_headers().size();
        auto r = launch();
        if (c.want.empty()) {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_TRUE(r.error().is<Error::Http>()) << c.name;
        } else if (c.want.front() != '{') {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(user_message(r.error()), c.want) << c.name;
        } else {
            ASSERT_TRUE(r.ok()) << c.name << ": " << error_text(r.error());
            EXPECT_EQ(r->dump(), c.want) << c.name;
            const std::vector<std::string> want_args =
                c.handed ? std::vector<std::string>{"-launcherlogin", "-windowed"} : std::vector<std::string>{"-windowed"};
            EXPECT_EQ(args(), want_args) << c.name;
        }
        if (!r.ok()) {
            EXPECT_TRUE(started.empty()) << c.name;
        }
        // One check per launch when the saved server is the game's own. For another server the
        // count stays at 0, so the saved ticket is not sent for checking.
        EXPECT_EQ(login.check_headers().size() - checks, c.server.empty() ? 1u : 0u) << c.name;
        if (c.handed) {
            auto blob = where.registry->get(kLaunchOptionsKey, "WEB_TOKEN");
            ASSERT_TRUE(blob.ok() && blob->has_value()) << c.name;
            // The ticket lies in the registry protected, with web_token_entropy() mixed in, so the
            // same entropy is needed to open it. The plain bytes must be exactly the ticket, with
            // no terminating zero.
            auto plain = where.protector->unprotect(std::get<std::vector<std::uint8_t>>(**blob), web_token_entropy());
            ASSERT_TRUE(plain) << c.name;
            EXPECT_EQ(std::string(plain->begin(), plain->end()), "TC-older-1") << c.name;
        }
        EXPECT_EQ(fs::exists(older.path), c.file_after) << c.name;
        // account must agree with the file: it answers null just when the login has been removed.
        EXPECT_EQ(cmd_account(older).is_null(), !c.file_after) << c.name;
    }
}

TEST_F(Launch, WithoutProfileOrLoginServer) {
    // Not signed in: the stale ticket goes, nothing is asked of the account service.
    auto r = launch();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), R"({"pid":4242,"fallback":null})");
    EXPECT_FALSE(has_web_token());
    EXPECT_TRUE(env.idp.ticket_bearers().empty());

    // No login server: the registry is not touched at all.
    ASSERT_TRUE(where.registry->set(kLaunchOptionsKey, "WEB_TOKEN", std::vector<std::uint8_t>{1}).ok());
    // Read after the stale ticket is put back, since the first launch removed it. Comparing the
    // whole file also catches a change to a value that this test does not name.
    const std::string before = orv::testing::slurp(where.registry->file());
    // The id stays the same, so the install folder in the settings still applies; what goes is the
    // login server and the region.
    catalog::Game g;
    g.id = "duskfall";
    catalog_of(g);
    sign_in(true);
    r = launch();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), R"({"pid":4242,"fallback":null})");
    EXPECT_EQ(orv::testing::slurp(where.registry->file()), before);
    EXPECT_EQ(args(), std::vector<std::string>{"-windowed"});
}

TEST_F(Launch, RefusalsBeforeAnythingStarts) {
    TempDir outside("orv-outside");
    orv::testing::spit(outside.path / "Real.exe", "MZ");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string id, want;
    };
    // The changes pile up, so the order matters. The link case can call remove on a client that is
    // already gone, because that returns false without an error, and the folder case comes last
    // because the cleared paths would change the answer of the cases before it.
    const std::vector<Case> cases = {
        {"unknown game", [] {}, "nope", "игра nope не найдена"},
        {"no client", [&] { fs::remove(exe); }, "duskfall",
         "Игровой клиент не найден в папке установки. Попробуйте проверить файлы."},
        {"client through a link out of the folder",
         [&] {
             fs::remove(exe);
             // The link leads to a real file, so a plain existence test would pass; the refusal
             // depends on where the link ends.
             fs::create_symlink(outside.path / "Real.exe", exe);
         },
         "duskfall", "исполняемый файл находится вне папки установки"},
        {"no install folder", [&] { settings.value.install_paths.clear(); }, "duskfall", "папка установки не выбрана"},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto r = launch(c.id);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(user_message(r.error()), c.want) << c.name;
    }
    EXPECT_TRUE(started.empty());
    // A successful launch writes WTF/Config.wtf to the install folder. Nothing of the kind may
    // appear beside the link's target.
    EXPECT_FALSE(fs::exists(outside.path / "WTF"));
}

TEST_F(Launch, SpawnFailureText) {
    // Built by hand because the spawner in launch() cannot fail. There is no sign-in, so the
    // launch reaches the spawner without asking for an account ticket.
    LaunchServices s{slot, settings, env.store, older, env.http, fixed_env(env.vars), env.fast(), where,
                     [](const fs::path&, const std::vector<std::string>&, const fs::path&) -> Result<std::uint32_t> {
                         return Error::io_errno(EACCES, "");
                     }};
    auto r = run_on<Result<json>>(env.rt, [&]() -> asio::awaitable<Result<json>> {
        co_return co_await launch_game(s, "duskfall");
    });
    ASSERT_FALSE(r.ok());
    // The second half of the text is the system's own wording for EACCES.
    EXPECT_EQ(user_message(r.error()), "не удалось запустить игру: Permission denied");
}

}  // namespace
}  // namespace orv::account::testing
