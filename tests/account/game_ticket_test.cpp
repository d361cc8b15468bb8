// The game ticket against the loopback provider, and its hand-off against a loopback login server into
// the registry stand-in.
#include <gtest/gtest.h>

#include "account/game_ticket.hpp"
#include "account_fixture.hpp"
#include "catalog/builtin.hpp"
#include "core/base64.hpp"
#include "core/checks.hpp"
#include "support/game_login_server.hpp"

namespace orv::account::testing {
namespace {

namespace fs = std::filesystem;
using Kind = TicketFailure::Kind;
using Got = std::variant<std::string, TicketFailure>;

// A ticket is "TC-" in capitals followed by at least one ASCII letter, digit or hyphen. The limit
// covers the prefix too: 3 + 197 = 200 characters pass, 201 do not.
TEST(Ticket, Form) {
    struct Case {
        std::string t;
        bool want;
    };
    const std::vector<Case> cases = {
        {"TC-", false},         {"TC-a", true},       {"tc-abc", false},        {"TC-a_b", false},
        {"TC- a", false},       {"TC-ä", false},      {"TC-A-9-z", true},       {"TX-abc", false},
        {"TC-" + std::string(197, 'x'), true},        {"TC-" + std::string(198, 'x'), false},
    };
    // Only the first twelve characters and the length are printed, which is enough to tell the two
    // long rows apart.
    for (const auto& c : cases) EXPECT_EQ(is_valid_ticket(c.t), c.want) << c.t.substr(0, 12) << " " << c.t.size();
    EXPECT_EQ(ticket_error_json(TicketError::SignInAgain), "sign_in_again");
    EXPECT_EQ(ticket_error_json(TicketError::NoGameAccount), "no_game_account");
    EXPECT_EQ(ticket_error_json(TicketError::Unavailable), "unavailable");
    EXPECT_EQ(ticket_error_name(TicketError::NoGameAccount), "NoGameAccount");
    // A forbidden request is reported as a need to sign in again, while a failure that carries a
    // message becomes Unavailable whatever its text.
    EXPECT_EQ(ticket_error_of({Kind::Forbidden, {}}), TicketError::SignInAgain);
    EXPECT_EQ(ticket_error_of({Kind::Message, "x"}), TicketError::Unavailable);
}

TEST(Ticket, BuiltInLoginServersPassTheAddressPolicy) {
    // The hand-off does not check the address again; the built-in catalog is never checked on load.
    const auto c = catalog::builtin_catalog();
    for (const auto& g : c.games)
        if (g.login) {
            EXPECT_TRUE(require_https(*g.login).ok()) << g.id << ": " << *g.login;
        }
}

struct TicketRequest : ::testing::Test {
    AccountEnv env;
    std::string token = "at-live";

    // The coroutine refers to the issuer parameter and the token member, so run_on has to finish
    // it before this function returns. It does, since it hands back the finished result.
    Got request(std::string issuer) {
        return run_on<Got>(env.rt, [&]() -> asio::awaitable<Got> {
            co_return co_await request_game_ticket(env.http, issuer, token, env.fast());
        });
    }
};

TEST_F(TicketRequest, RepliesAndTheirOutcomes) {
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> body;
        // Rows that expect a ticket fill this in merely to complete the aggregate; the check does
        // not read it for them.
        Kind kind;
        std::string text;  // ticket for success, Message text otherwise
        const char* log;   // a line the log must hold
    };
    // Only status 200 can yield a ticket, and a body without a well-formed one gives the same
    // message whether it is JSON or HTML. 401 and 403 have kinds of their own. For 404 the body
    // decides: the error "no_game_account" means the account is missing, anything else that the
    // site does not know the request. Other codes, 204 among them, are named in the message.
    const std::vector<Case> cases = {
        {"valid ticket", 200, R"({"login_ticket":"TC-Abc-123","other":1})", Kind::Message, "TC-Abc-123",
         "status=200"},
        {"ticket is a number", 200, R"({"login_ticket":42})", Kind::Message, "сайт входа вернул некорректный ответ",
         ""},
        {"malformed ticket", 200, R"({"login_ticket":"TC-bad ticket"})", Kind::Message,
         "сайт входа вернул некорректный ответ", ""},
        {"html page", 200, "<html></html>", Kind::Message, "сайт входа вернул некорректный ответ", ""},
        {"401", 401, std::nullopt, Kind::Unauthorized, "", "status=401"},
        {"403", 403, std::nullopt, Kind::Forbidden, "", ""},
        {"404 no game account", 404, R"({"error":"no_game_account"})", Kind::NoGameAccount, "",
         "no game ticket error=\"no_game_account\""},
        {"404 html", 404, "<html>Not Found</html>", Kind::Message, "сайт входа не знает запрос билета",
         "no game ticket error=\"\""},
        {"500", 500, R"({"error":"boom"})", Kind::Message, "сайт входа ответил 500",
         "game ticket refused status=500 error=\"boom\""},
        {"204", 204, "", Kind::Message, "сайт входа ответил 204", "game ticket refused status=204 error=\"\""},
    };
    // One capture spans all the cases, so the searches for secrets after the loop cover the log of
    // every request made here.
    LogCapture logs(env.tmp.path / "logs");
    for (const auto& c : cases) {
        env.idp.set([&](auto& s) {
            s.ticket_status = c.status;
            s.ticket_body = c.body;
        });
        Got got = request(env.idp.issuer());
        // The expected text tells the two kinds of row apart: a "TC-" prefix means a ticket,
        // anything else a failure.
        if (c.text.rfind("TC-", 0) == 0) {
            ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.name;
            EXPECT_EQ(std::get<std::string>(got), c.text) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<TicketFailure>(got)) << c.name;
            EXPECT_EQ(std::get<TicketFailure>(got).kind, c.kind) << c.name;
            EXPECT_EQ(std::get<TicketFailure>(got).text, c.text) << c.name;
        }
        // An empty string means that the row makes no demand on the log.
        if (*c.log) {
            EXPECT_NE(logs.text().find(c.log), std::string::npos) << c.name << "\n" << logs.text();
        }
    }
    EXPECT_EQ(env.idp.ticket_bearers().back(), token);
    // Neither the bearer token that was sent nor the ticket that came back may appear in the log,
    // even though statuses and error codes do.
    EXPECT_EQ(logs.text().find(token), std::string::npos);
    EXPECT_EQ(logs.text().find("TC-Abc-123"), std::string::npos);
}

TEST_F(TicketRequest, AddressFromTheIssuerAndItsPolicy) {
    env.idp.set([](auto& s) {
        s.ticket_status = 200;
        s.ticket_body = R"({"login_ticket":"TC-1"})";
    });
    // The two extra slashes must vanish when the path is appended, so the target below starts with
    // a single one.
    EXPECT_EQ(std::get<std::string>(request(env.idp.issuer() + "//")), "TC-1");
    auto last = env.idp.server().requests().back();
    EXPECT_EQ(last.target, "/oauth/game/ticket");
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.body, "");
    EXPECT_EQ(last.header("Accept"), "application/json");

    // Plain HTTP to this host is refused, and the message quotes the complete request address, not
    // just the issuer that was passed in.
    Got refused = request("http://id.example.org");
    EXPECT_EQ(std::get<TicketFailure>(refused).text,
              "небезопасный адрес (требуется HTTPS): http://id.example.org/oauth/game/ticket");
    // Nothing is expected to listen on port 1, so the connection fails. The wording depends on the
    // system, hence the check only asks for some text.
    Got down = request("http://127.0.0.1:1");
    EXPECT_EQ(std::get<TicketFailure>(down).kind, Kind::Message);
    EXPECT_FALSE(std::get<TicketFailure>(down).text.empty());
}

// Joins a loopback login server with a registry kept in a file under the temporary folder. Each
// test starts with an empty registry, so a value found there was written by one of its own
// hand-offs.
struct HandOff : ::testing::Test {
    AccountEnv env;
    test::GameLoginServer login;
    LaunchOptions where{platform::UserRegistry(env.tmp.path / "config" / "registry"),
                        platform::SecretProtector(env.tmp.path / "config")};
    const std::string ticket = "TC-hand-off-1";

    void SetUp() override { login.expect_ticket(ticket); }
    // An empty server stands for the loopback one, passed with a trailing slash so that ordinary
    // hand-offs exercise its removal as well.
    Result<void> hand(std::optional<std::string> region = "EU", std::string server = "") {
        if (server.empty()) server = login.url() + "/";
        return run_on<Result<void>>(env.rt, [&]() -> asio::awaitable<Result<void>> {
            co_return co_await hand_off_ticket(env.http, server, ticket, "ruRU", region, where);
        });
    }
    // A value that does not exist is a successful read with an empty optional. A read that fails
    // is recorded as a test failure and then also returned as empty.
    std::optional<platform::RegistryValue> value(const char* name) {
        auto v = where.registry->get(kLaunchOptionsKey, name);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::nullopt;
    }
    std::string text(const char* name) {
        auto v = value(name);
        return v ? std::get<std::string>(*v) : "<none>";
    }
};

TEST_F(HandOff, WritesTheValuesAndTheProtectedTicket) {
    ASSERT_TRUE(hand().ok());
    auto blob = value("WEB_TOKEN");
    ASSERT_TRUE(blob);
    const auto& bytes = std::get<std::vector<std::uint8_t>>(*blob);
    // The stored bytes open only with the same entropy that was used to protect them, so this
    // checks the entropy along with the ticket.
    auto plain = where.protector->unprotect(bytes, web_token_entropy());
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), ticket);
    EXPECT_EQ(text("CONNECTION_STRING"), "127.0.0.1:8085");
    EXPECT_EQ(text("LOCALE"), "ruRU");
    EXPECT_EQ(text("LOCALE_AUDIO"), "ruRU");
    EXPECT_EQ(text("REGION"), "EU");
    EXPECT_EQ(text("GAME_ACCOUNT"), "PLAYER1");
    // The ticket is the user name and the password is empty, hence the colon at the end before
    // encoding. Comparing the whole list also shows that a single such header was received.
    EXPECT_EQ(login.basic_headers(), std::vector<std::string>{"Basic " + base64_encode(ticket + ":")});
    // The registry file is searched as raw text: the ticket must not be readable in it.
    EXPECT_EQ(orv::testing::slurp(where.registry->file()).find(ticket), std::string::npos);
    // The server address lost its trailing slash: no doubled one.
    for (const auto& rq : login.server().requests()) EXPECT_EQ(rq.target.rfind("/hnetserver/", 0), 0u) << rq.target;
}

TEST_F(HandOff, GameAccountFailuresAreSilentAndEarlierValuesStay) {
    // This first hand-off supplies the account and region that the later ones must leave
    // untouched.
    ASSERT_TRUE(hand().ok());
    for (auto mode : {test::GameLoginServer::Accounts::Empty, test::GameLoginServer::Accounts::Status500,
                      test::GameLoginServer::Accounts::Garbage}) {
        login.set([&](auto& s) {
            s.accounts = mode;
            s.portal = "other.example.org";
        });
        // The hand-off succeeds although no account name could be obtained. Passing no region
        // means leaving the stored one alone, not clearing it.
        ASSERT_TRUE(hand(std::nullopt).ok());
        EXPECT_EQ(text("GAME_ACCOUNT"), "PLAYER1");  // from the first hand-off
        EXPECT_EQ(text("REGION"), "EU");
        // The new address proves that this hand-off really wrote its values, so the unchanged
        // account is no sign of a skipped write.
        EXPECT_EQ(text("CONNECTION_STRING"), "other.example.org");
    }
}

TEST_F(HandOff, PortalRepliesThatStopIt) {
    struct Case {
        std::string portal;
        int status;
        std::string want;
    };
    // The portal's answer is checked as a host name: a blank inside, an empty text or 254
    // characters are refused. In the last row the name is fine and the status alone stops the
    // hand-off.
    const std::vector<Case> cases = {
        {"host with blank", 200, "сервер вернул некорректный адрес"},
        {"", 200, "сервер вернул некорректный адрес"},
        {std::string(254, 'h'), 200, "сервер вернул некорректный адрес"},
        {"fine.example.org", 503, ""},
    };
    for (const auto& c : cases) {
        login.set([&](auto& s) {
            s.portal = c.portal;
            s.portal_status = c.status;
        });
        auto r = hand();
        ASSERT_FALSE(r.ok()) << c.portal.size();
        // A refused status is an Http error that the caller can recognize, whereas a bad address
        // in a 200 reply is an error of another kind.
        EXPECT_EQ(r.error().is<Error::Http>(), c.status != 200);
        if (c.status == 200) {
            EXPECT_EQ(user_message(r.error()), c.want);
        }
        // No hand-off has succeeded in this test, so a WEB_TOKEN could only come from the failed
        // one. The portal's answer must be accepted before the ticket is stored.
        EXPECT_FALSE(value("WEB_TOKEN")) << c.portal.size();
    }
    EXPECT_FALSE(hand("EU", "http://127.0.0.1:1").ok());
}

TEST_F(HandOff, ClearingTheTicketLeavesTheOtherValues) {
    // Clearing needs no protector, so these options come without one.
    LaunchOptions fresh{platform::UserRegistry(env.tmp.path / "fresh" / "registry"), std::nullopt};
    clear_web_token(fresh);  // creates the empty key
    auto none = fresh.registry->get(kLaunchOptionsKey, "WEB_TOKEN");
    // The read succeeds and yields no value: clearing a ticket that was never stored is not an
    // error.
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
    // The literal stands for two backslashes in the file, where the separator of the key path is
    // written doubled.
    EXPECT_NE(orv::testing::slurp(fresh.registry->file()).find("Launch Options\\\\EmF"), std::string::npos);

    ASSERT_TRUE(hand().ok());
    clear_web_token(where);
    // Only the ticket goes. The server address stays in place for the next start.
    EXPECT_FALSE(value("WEB_TOKEN"));
    EXPECT_EQ(text("CONNECTION_STRING"), "127.0.0.1:8085");

    // Without protection or a registry the hand-off fails before anything is written.
    LaunchOptions unprotected{where.registry, std::nullopt};
    // hand() reads its options from the fixture, so the ones without a protector are swapped in.
    // They share the registry but have nothing to encrypt the ticket with.
    std::swap(where, unprotected);
    auto r = hand();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_message(r.error()), "не удалось зашифровать данные входа");
    where = LaunchOptions{std::nullopt, platform::SecretProtector(env.tmp.path / "config")};
    r = hand();
    ASSERT_FALSE(r.ok());
    // With a protector but no registry the failure is an Io error, which sets it apart from the
    // encryption message above.
    EXPECT_TRUE(r.error().is<Error::Io>());
}

}  // namespace
}  // namespace orv::account::testing
