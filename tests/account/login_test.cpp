// The e-mail-and-password login against the loopback login server: the request, account.json, the
// ticket check and its background loop, account and log_out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "account/login.hpp"
#include "account_fixture.hpp"
#include "core/base64.hpp"
#include "support/game_login_server.hpp"

namespace orv::account::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Exercises the saved e-mail login through its whole life: log_in sends the request and writes
// account.json, refresh_login_ticket and the background loop ask the server about the ticket, and
// an expired answer or cmd_log_out removes the file. The fixture offers one game with a login
// server and one without, and keeps its files in a temporary folder. Tests choose the server's
// answers through server.set, which stay in force until they are set again. The Loop fixture adds
// a short-lived runtime for the background loop, and the file-reading test uses parse_login alone.
struct Login : ::testing::Test {
    AccountEnv env;
    test::GameLoginServer server;
    catalog::CatalogSlot slot;
    LoginStore store;
    LaunchOptions where{platform::UserRegistry(env.tmp.path / "config" / "registry"),
                        platform::SecretProtector(env.tmp.path / "config")};

    void SetUp() override {
        store.path = env.tmp.path / "data" / "account.json";
        store.protector = platform::SecretProtector(env.tmp.path / "config");
        catalog::Game with, without;
        with.id = "duskfall";
        with.login = server.url();
        without.id = "plain";
        auto c = std::make_shared<catalog::Catalog>();
        c->games = {with, without};
        slot.replace(std::move(c));
    }
    Result<json> log_in(std::string game, std::string email, std::string password) {
        return run_on<Result<json>>(env.rt, [&]() -> asio::awaitable<Result<json>> {
            // The qualified name is needed: inside this member a bare log_in would find the member
            // itself.
            co_return co_await account::log_in(store, slot, env.http, game, email, password);
        });
    }
    Result<bool> check(const std::string& ticket) {
        return run_on<Result<bool>>(env.rt, [&]() -> asio::awaitable<Result<bool>> {
            // The two added slashes make these checks also show that an address ending in slashes
            // still works.
            co_return co_await refresh_login_ticket(env.http, server.url() + "//", ticket);
        });
    }
    // Opens a ticket as account.json holds it: base64 around a protected blob, with empty entropy,
    // unlike the client's WEB_TOKEN. On failure it returns a marker text that shows which step
    // went wrong.
    std::string unprotected(const std::string& b64) {
        auto blob = base64_decode(b64);
        if (!blob) return "<bad base64>";
        auto plain = store.protector->unprotect(*blob, {});
        return plain ? std::string(plain->begin(), plain->end()) : "<does not open>";
    }
};

TEST_F(Login, SendsTheBodyByteForByteAndSavesTheTicketProtected) {
    LogCapture log(env.tmp.path / "logs");
    // The address loses the blanks around it, the no-break space included. The password must
    // arrive unchanged, since its blanks and quotes are part of it.
    auto r = log_in("duskfall", " \u00a0player@example.org\t", "  pass \"word\" ");
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    EXPECT_EQ(*r, json("player@example.org"));
    ASSERT_EQ(server.login_bodies().size(), 1u);
    // Comparing the raw text fixes the key order and spacing as well as the values.
    EXPECT_EQ(server.login_bodies()[0],
              R"({"inputs":[{"input_id":"account_name","value":"player@example.org"},)"
              R"({"input_id":"password","value":"  pass \"word\" "}],"platform_id":"Win","program_id":"EmF",)"
              R"("version":")" ORV_VERSION R"("})");

    const std::string file = orv::testing::slurp(store.path);
    auto saved = parse_login(file);
    ASSERT_TRUE(saved);
    // The file is indented by two spaces, in the order email, server, ticket, and has no newline
    // at the end.
    EXPECT_EQ(file, "{\n  \"email\": \"player@example.org\",\n  \"server\": \"" + server.url() +
                        "\",\n  \"ticket\": \"" + saved->ticket + "\"\n}");
    EXPECT_EQ(unprotected(saved->ticket), "TC-login-0001");
    EXPECT_EQ(file.find("TC-login-0001"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(store.path.c_str(), &st), 0);
    // The mask leaves the permission bits: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(store.path.string() + ".tmp"));
    EXPECT_EQ(cmd_account(store), json("player@example.org"));
    auto loaded = load_saved_login(store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->ticket, "TC-login-0001");
    EXPECT_EQ(loaded->record.server, server.url());

    const std::string text = log.text();
    EXPECT_NE(text.find("signed in"), std::string::npos);
    // The search for "pass" would also trip on the word "password", so the sign-in's log lines
    // must do without it.
    for (const char* secret : {"pass", "TC-login-0001"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(Login, FailedLoginsSaveNothing) {
    struct Case {
        const char* name;
        std::string game;
        int status;
        std::string body;
        std::string want;  // the player's text; empty: an Http error
    };
    // The server's own message is shown if it sends one, and a standard text if the field is null.
    // An empty ticket in a 200 reply counts as a wrong password, while a reply of the wrong shape
    // is an Http error. The last two cases fail on the catalog, whatever the server would answer.
    const std::vector<Case> cases = {
        {"401 with a message", "duskfall", 401, R"({"error_message":"Аккаунт заблокирован"})", "Аккаунт заблокирован"},
        {"401 without one", "duskfall", 401, R"({"error_message":null})", "Неверная почта или пароль"},
        {"empty ticket", "duskfall", 200, R"({"login_ticket":"","x":1})", "Неверная почта или пароль"},
        {"not JSON", "duskfall", 200, "<html>", ""},
        {"not a record", "duskfall", 200, R"(["TC-1"])", ""},
        {"ticket not text", "duskfall", 200, R"({"login_ticket":5})", ""},
        {"no login server", "plain", 200, "", "для этой игры вход через лаунчер недоступен"},
        {"unknown game", "nope", 200, "", "игра nope не найдена"},
    };
    for (const auto& c : cases) {
        server.set([&](auto& s) {
            s.login_status = c.status;
            s.login_body = c.body;
        });
        auto r = log_in(c.game, "a@b.c", "pw");
        ASSERT_FALSE(r.ok()) << c.name;
        if (c.want.empty()) {
            EXPECT_TRUE(r.error().is<Error::Http>()) << c.name << ": " << error_text(r.error());
        } else {
            EXPECT_EQ(user_message(r.error()), c.want) << c.name;
        }
        EXPECT_FALSE(fs::exists(store.path)) << c.name;
        EXPECT_EQ(cmd_account(store), json(nullptr)) << c.name;
    }
}

TEST_F(Login, PlainHttpLoginServerIsRefused) {
    catalog::Game g;
    g.id = "duskfall";
    g.login = "http://login.example.org";
    auto c = std::make_shared<catalog::Catalog>();
    c->games = {g};
    // Swaps out the fixture's catalog, so duskfall now points at the plain address, which the
    // refusal repeats to the player.
    slot.replace(std::move(c));
    auto r = log_in("duskfall", "a@b.c", "pw");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_message(r.error()), "небезопасный адрес (требуется HTTPS): http://login.example.org");
}

TEST(LoginFile, Reading) {
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    // Keys may come in another order and unknown ones are skipped, but a repeated key, a missing
    // one or a value that is not text rejects the file. An array is read by position as email,
    // server, ticket. After the closing bracket blanks may follow, and other text may not.
    const std::vector<Case> cases = {
        {"object", R"({"email":"e","server":"s","ticket":"t"})", true},
        {"other keys, trailing blanks", "{\"x\":1,\"ticket\":\"t\",\"server\":\"s\",\"email\":\"e\"}\n \t", true},
        {"positional", R"(["e","s","t"])", true},
        {"no server", R"({"email":"e","ticket":"t"})", false},
        {"repeated key", R"({"email":"e","server":"s","ticket":"t","email":"f"})", false},
        {"trailing text", R"({"email":"e","server":"s","ticket":"t"} x)", false},
        {"number", R"({"email":"e","server":1,"ticket":"t"})", false},
        {"short array", R"(["e","s"])", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto got = parse_login(c.text);
        EXPECT_EQ(got.has_value(), c.loads) << c.name;
        // The second condition avoids opening an empty optional when the check above has already
        // failed.
        if (c.loads && got) {
            EXPECT_EQ(*got, (auth::Saved{"e", "s", "t"})) << c.name;
        }
    }
}

TEST_F(Login, TicketCheck) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool closes;
        std::optional<bool> valid;  // none: an Http error
    };
    // Only a clear answer decides: 401 or a true flag means expired, and a 200 record without the
    // flag means valid. A 403 is an error even though its body says the ticket is not expired, so
    // a caller can tell "expired" from "could not find out".
    const std::vector<Case> cases = {
        {"valid", 200, R"({"is_expired":false})", false, true},
        {"expired", 200, R"({"is_expired":true,"x":1})", false, false},
        {"flag missing", 200, "{}", false, true},
        {"401", 401, "", false, false},
        {"403", 403, R"({"is_expired":false})", false, std::nullopt},
        {"500", 500, "", false, std::nullopt},
        {"not JSON", 200, "<html>", false, std::nullopt},
        {"closed", 200, "", true, std::nullopt},
    };
    for (const auto& c : cases) {
        server.set([&](auto& s) {
            s.check_status = c.status;
            s.check_body = c.body;
            s.check_closes = c.closes;
        });
        auto r = check("TC-check-1");
        if (c.valid) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << error_text(r.error());
            EXPECT_EQ(*r, *c.valid) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_TRUE(r.error().is<Error::Http>()) << c.name;
        }
    }
    // The ticket goes in as the user name of Basic authentication with an empty password, hence
    // the colon at the end before encoding.
    EXPECT_EQ(server.check_headers().front(), "Basic " + base64_encode(std::string("TC-check-1:")));
}

TEST_F(Login, LogOutClearsTheClientTicketAndTheFile) {
    ASSERT_TRUE(where.registry->set(kLaunchOptionsKey, "WEB_TOKEN", std::vector<std::uint8_t>{1}).ok());
    fs::create_directories(store.path.parent_path());
    orv::testing::spit(store.path.parent_path() / "settings.json", "{}");
    // There is no account.json yet, so this also shows that logging out without a saved login
    // succeeds. The neighbouring settings.json must survive it.
    auto r = cmd_log_out(store, where);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, json(nullptr));
    auto token = where.registry->get(kLaunchOptionsKey, "WEB_TOKEN");
    EXPECT_TRUE(token.ok() && !token->has_value());
    EXPECT_TRUE(fs::exists(store.path.parent_path() / "settings.json"));

    ASSERT_TRUE(log_in("duskfall", "a@b.c", "pw").ok());
    ASSERT_TRUE(cmd_log_out(store, where).ok());
    EXPECT_FALSE(fs::exists(store.path));
    EXPECT_EQ(cmd_account(store), json(nullptr));
}

// The loop on a runtime of its own, stopped before the store goes.
struct Loop : Login {
    void run_loop_until(const std::function<bool()>& done) {
        Runtime rt{1};
        // The loop checks every 20 ms here. The runtime is local, so it goes away when this
        // function returns, while the fixture's store and client are still there.
        asio::co_spawn(rt.executor(), ticket_refresh_loop(store, env.http, RefreshTuning{std::chrono::milliseconds(20)}),
                       asio::detached);
        // Polls for up to 500 x 10 ms, about 5 seconds. The condition is evaluated once more
        // afterwards while the loop is still running, so it has to stay true once it has become
        // true.
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(done());
    }
};

TEST_F(Loop, ExpiredTicketSignsOutOtherOutcomesKeepTheLogin) {
    LogCapture log(env.tmp.path / "logs");
    ASSERT_TRUE(log_in("duskfall", "a@b.c", "pw").ok());
    struct Case {
        const char* name;
        int status;
        bool closes;
    };
    for (const auto& c : {Case{"500", 500, false}, Case{"403", 403, false}, Case{"no answer", 200, true}}) {
        server.set([&](auto& s) {
            s.check_status = c.status;
            s.check_closes = c.closes;
        });
        const auto before = server.check_headers().size();
        // Waiting for a second check shows that the loop went on after the first bad answer, and
        // that this answer had been dealt with by then.
        run_loop_until([&] { return server.check_headers().size() >= before + 2; });
        EXPECT_TRUE(fs::exists(store.path)) << c.name;
        EXPECT_EQ(cmd_account(store), json("a@b.c")) << c.name;
    }
    EXPECT_EQ(log.text().find("login ticket expired"), std::string::npos);

    server.set([](auto& s) {
        s.check_status = 401;
        // The last case left the server closing connections, and without this the 401 would not be
        // delivered.
        s.check_closes = false;
    });
    run_loop_until([&] { return !fs::exists(store.path); });
    EXPECT_EQ(cmd_account(store), json(nullptr));
    EXPECT_NE(log.text().find("login ticket expired, signing out"), std::string::npos);
    EXPECT_EQ(log.text().find("TC-login-0001"), std::string::npos);
}

TEST_F(Loop, LoginSavedDuringACheckSurvivesItsExpiry) {
    ASSERT_TRUE(log_in("duskfall", "old@b.c", "pw").ok());
    // Atomic because the server's callback raises it while the test thread polls it.
    std::atomic<int> checks = 0;
    server.set([&](auto& s) {
        s.check_status = 401;
        // The 401 belongs to the old ticket, but by the time it arrives the file holds the new
        // login. The loop must notice that and leave the file alone.
        s.during_check = [&] {
            // The first check (of the old login) saves a new one; the new one's checks say it is valid.
            if (++checks == 1) EXPECT_TRUE(save_login(store, "new@b.c", server.url(), "TC-new").ok());
            else server.set([](auto& s2) { s2.check_status = 200; });
        };
    });
    // Check 1 carries the old ticket and 2 the new one; a third shows that the loop still had a
    // login to check after that.
    run_loop_until([&] { return checks >= 3; });
    EXPECT_EQ(cmd_account(store), json("new@b.c"));
    ASSERT_TRUE(fs::exists(store.path));
    auto saved = parse_login(orv::testing::slurp(store.path));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->email, "new@b.c");
    EXPECT_EQ(server.check_headers()[1], "Basic " + base64_encode(std::string("TC-new:")));
}

}  // namespace
}  // namespace orv::account::testing
