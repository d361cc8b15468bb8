// The browser sign-in through the launcher: the headless shell's opener records the address and the
// test plays the browser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "account/account_fixture.hpp"
#include "app_fixture.hpp"
#include "support/http_server.hpp"
#include "support/oidc_provider.hpp"

namespace orv::app::testing {
namespace {

struct LauncherSignIn : ::testing::Test {
    test::OidcProvider idp;
    Launcher l;
    account::testing::Browser browser;

    void SetUp() override {
        l.vars["ORVELLIN_ID_ISSUER"] = idp.issuer();
        l.vars["ORVELLIN_ID_CLIENT"] = idp.client_id();
        ASSERT_TRUE(l.start());
        l.app()->account_tuning.sign_in_wait = std::chrono::seconds(20);
        l.app()->account_tuning.callback_read = std::chrono::milliseconds(500);
    }
    // Waits (pumping) for the n-th opened address.
    std::string opened(std::size_t n) {
        EXPECT_TRUE(l.h.pump_until([&] { return l.h.opened().size() >= n; }));
        auto all = l.h.opened();
        return all.size() >= n ? all[n - 1].substr(4) : std::string();
    }
};

TEST_F(LauncherSignIn, SignsInAndSavesTheSessionInTheDataFolder) {
    auto call = l.h.invoke("main", "orvellin_id_sign_in");
    browser.visit(opened(1));
    auto r = l.h.wait_reply(call, std::chrono::seconds(20));
    ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no reply");
    EXPECT_EQ(r->value["displayName"], "Игрок Один");
    EXPECT_EQ(r->value["offline"], false);
    struct stat st {};
    ASSERT_EQ(::stat((l.data_dir / "orvellin-id.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key of the protection lies beside the registry stand-in, not in the data folder.
    EXPECT_TRUE(std::filesystem::exists(l.config_home / "com.orvellin.launcher" / "protection" / "key"));
}

TEST_F(LauncherSignIn, CancelAndABrowserThatCannotOpen) {
    auto call = l.h.invoke("main", "orvellin_id_sign_in");
    (void)opened(1);
    EXPECT_EQ(l.ok_value("orvellin_id_cancel"), true);
    auto r = l.h.wait_reply(call);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->value, "Вход отменён");
    EXPECT_EQ(l.ok_value("orvellin_id_cancel"), false);
    EXPECT_EQ(idp.token_requests(), 0u);

    l.h.fail_to_open(true);
    auto failed = l.call("orvellin_id_sign_in");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "не удалось открыть браузер: no default handler for the address");
}

}  // namespace
}  // namespace orv::app::testing
