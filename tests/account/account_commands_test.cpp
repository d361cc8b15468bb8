// The account query and the sign-out of Orvellin ID, against the loopback provider.
#include <gtest/gtest.h>

#include "account_fixture.hpp"

namespace orv::account::testing {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct AccountCommands : ::testing::Test {
    AccountEnv env;

    json account() {
        return run_on<json>(env.rt, [&]() -> asio::awaitable<json> {
            co_return co_await orvellin_id_account(env.store, env.config(), env.http, env.fast());
        });
    }
    Result<void> sign_out() {
        return run_on<Result<void>>(env.rt, [&]() -> asio::awaitable<Result<void>> {
            co_return co_await orvellin_id_sign_out(env.store, env.config(), env.http, env.fast());
        });
    }
    void save(const IdConfig& c, const std::string& refresh) {
        ASSERT_TRUE(save_session(env.store, c, "Имя", "a@b.c", "pic", refresh).ok());
    }
};

TEST_F(AccountCommands, FirstCallDecidesTheRunLaterCallsAskNothing) {
    struct Case {
        const char* name;
        int token_status;     // 0: the provider answers as it does
        bool other_client;    // the file belongs to another client id
        bool minted;          // the file holds a refresh token the provider knows
        json answer;
        bool file_after;
        const char* log_line;
    };
    const json online{{"displayName", "Игрок Один"}, {"email", "player@example.org"},
                      {"picture", "https://cdn.example.org/p.png"}, {"offline", false}};
    const json offline{{"displayName", "Имя"}, {"email", "a@b.c"}, {"picture", "pic"}, {"offline", true}};
    const std::vector<Case> cases = {
        {"refreshed", 0, false, true, online, true, ""},
        {"provider down", 503, false, true, offline, true, "provider unreachable, keeping the session"},
        {"invalid_grant", 0, false, false, nullptr, false, "stored session refused, forgetting it"},
        {"another client", 0, true, true, nullptr, true, ""},
    };
    for (const auto& c : cases) {
        AccountEnv fresh;
        LogCapture log(fresh.tmp.path / "logs");
        fresh.idp.set([&](auto& s) { s.token_status = c.token_status; });
        IdConfig config = fresh.config();
        if (c.other_client) config.client_id = "someone-else";
        const std::string refresh = c.minted ? fresh.idp.mint_refresh_token() : "rt-unknown";
        ASSERT_TRUE(save_session(fresh.store, config, "Имя", "a@b.c", "pic", refresh).ok()) << c.name;
        const std::string before = orv::testing::slurp(fresh.session_file);
        auto ask = [&] {
            return run_on<json>(fresh.rt, [&]() -> asio::awaitable<json> {
                co_return co_await orvellin_id_account(fresh.store, fresh.config(), fresh.http, fresh.fast());
            });
        };
        EXPECT_EQ(ask(), c.answer) << c.name;
        const std::size_t asked = fresh.idp.token_requests();
        fresh.idp.set([](auto& s) { s.token_status = 0; });
        EXPECT_EQ(ask(), c.answer) << c.name << ": second call";
        EXPECT_EQ(fresh.idp.token_requests(), asked) << c.name << ": the second call reached the provider";
        EXPECT_EQ(fs::exists(fresh.session_file), c.file_after) << c.name;
        if (c.other_client || c.token_status) {
            EXPECT_EQ(orv::testing::slurp(fresh.session_file), before) << c.name;
        } else if (c.minted) {
            EXPECT_NE(orv::testing::slurp(fresh.session_file), before) << c.name << ": token not rotated";
        }
        const std::string text = log.text();
        if (*c.log_line) {
            EXPECT_NE(text.find(c.log_line), std::string::npos) << c.name << "\n" << text;
        }
        EXPECT_EQ(text.find(refresh), std::string::npos) << c.name;
    }
}

TEST_F(AccountCommands, NoFileAnswersNullTwice) {
    EXPECT_EQ(account(), json(nullptr));
    EXPECT_EQ(account(), json(nullptr));
    EXPECT_EQ(env.idp.token_requests(), 0u);
}

TEST_F(AccountCommands, SignOutRevokesTheAccessTokenElseTheRefreshTokenElseNothing) {
    save(env.config(), env.idp.mint_refresh_token());
    auto profile = account();
    ASSERT_EQ(profile["offline"], json(false)) << profile;
    const std::string access = *env.store.cache.access_token;
    ASSERT_TRUE(sign_out().ok());
    EXPECT_EQ(env.idp.revoked(), std::vector<std::string>{access});
    EXPECT_FALSE(fs::exists(env.session_file));
    EXPECT_EQ(account(), json(nullptr));

    // After an offline start only the file's refresh token is there to revoke.
    save(env.config(), "rt-offline");
    ASSERT_TRUE(sign_out().ok());
    EXPECT_EQ(env.idp.revoked(), (std::vector<std::string>{access, "rt-offline"}));

    ASSERT_TRUE(sign_out().ok());
    EXPECT_EQ(env.idp.revoked().size(), 2u);
}

}  // namespace
}  // namespace orv::account::testing
