// The real opener at work: a test program registered as the default http handler in temporary XDG
// folders plays the browser for a sign-in of the GTK shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "support/oidc_provider.hpp"
#include "tools/child_process.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the sign-in program as a child process and follows the address through the desktop: the
// program asks for it to be opened, the script notes it and fetches it with curl, and the
// provider's redirects complete the sign-in. The proof is the profile in the child's output, the
// noted address and the saved session file.
TEST(OpenerE2e, TheDefaultHttpHandlerGetsTheAddressAndTheSignInCompletes) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    orv::testing::TempDir t("orv-opener");
    orv::test::OidcProvider idp;
    const fs::path data = t.path / "data", config = t.path / "config", apps = data / "applications";
    fs::create_directories(apps);
    fs::create_directories(config);
    const fs::path seen = t.path / "seen-url";
    const fs::path browser = t.path / "fake-browser";
    // The address is noted before the fetch. curl needs -L to follow the redirects, and its limit
    // of 20 seconds lies within the program's 60-second wait.
    orv::testing::spit(browser, "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() +
                                    "'\nexec curl -s -L -o /dev/null --max-time 20 \"$1\"\n");
    fs::permissions(browser, fs::perms::owner_all);
    orv::testing::spit(apps / "fake-browser.desktop",
                       "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + browser.string() +
                           " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    orv::testing::spit(config / "mimeapps.list",
                       "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                       "x-scheme-handler/https=fake-browser.desktop\n");

    // XDG_DATA_DIRS names the temporary folder too, so handlers installed on the machine are not
    // picked up.
    std::map<std::string, std::string> vars = {
        {"HOME", t.path.string()},          {"XDG_DATA_HOME", data.string()},
        {"XDG_CONFIG_HOME", config.string()}, {"XDG_DATA_DIRS", data.string()},
        {"ORVELLIN_ID_ISSUER", idp.issuer()}, {"ORVELLIN_ID_CLIENT", idp.client_id()},
        {"GIO_USE_VFS", "local"}};
    for (const char* keep : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH"})
        if (const char* v = std::getenv(keep)) vars[keep] = v;
    auto end = orv::testing::run_child({ORV_OPENER_APP, (t.path / "session").string()},
                                       orv::testing::env_lines(vars));
    EXPECT_NE(end.out.find("\"displayName\":\"Игрок Один\""), std::string::npos) << end.out << end.err;
    // rfind from position 0 that returns 0 means the noted address begins with this text.
    EXPECT_EQ(orv::testing::slurp(seen).rfind(idp.url("/authorize?client_id="), 0), 0u);
    EXPECT_TRUE(fs::exists(t.path / "session" / "orvellin-id.json"));
}

}  // namespace
