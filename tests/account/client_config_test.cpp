// realmlist.wtf and Config.wtf on disk: the host choice, the copies, the kept player lines.
#include <gtest/gtest.h>

#include "account/client_config.hpp"
#include "account_fixture.hpp"

namespace orv::account::testing {
namespace {

namespace fs = std::filesystem;
using orv::testing::slurp;
using orv::testing::spit;

// Surrounding blanks are trimmed before the check. ASCII letters of both cases, digits, dots,
// hyphens, underscores and a port pass; inner blanks, slashes and non-ASCII letters do not. The
// last two rows mark the length limit: 253 characters are accepted, 254 are refused.
TEST(RealmHost, Rules) {
    struct Case {
        std::string in;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"  logon.example.org \r\n", "logon.example.org"},
        {"127.0.0.1:8085", "127.0.0.1:8085"},
        {"a_b-c.D", "a_b-c.D"},
        {"", std::nullopt},
        {" \t", std::nullopt},
        {"two words", std::nullopt},
        {"host/path", std::nullopt},
        {"hôst", std::nullopt},
        {std::string(253, 'a'), std::string(253, 'a')},
        {std::string(254, 'a'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_realm_host(c.in), c.want) << "[" << c.in << "]";
    // A locale is four ASCII letters once trimmed. Its letter case is neither checked nor changed,
    // so "ENgb" comes back as it is.
    EXPECT_EQ(validate_locale(" ruRU "), "ruRU");
    EXPECT_EQ(validate_locale("ENgb"), "ENgb");
    for (const char* bad : {"ru", "ruRUx", "ru-R", "ruR1", ""}) EXPECT_EQ(validate_locale(bad), std::nullopt) << bad;
}

// Lays out a game whose executable sits one folder below the install folder. This separates the
// two targets: Config.wtf belongs in WTF beside the executable, the realmlist.wtf copies under the
// install folder.
struct ClientFiles : ::testing::Test {
    TempDir tmp{"orv-config"};
    fs::path install = tmp.path / "Game";
    fs::path exe = install / "Bin" / "Emf.exe";
    fs::path wtf = install / "Bin" / "WTF" / "Config.wtf";

    // The WTF folder is left out on purpose of the layout, so the writer has to create it for the
    // first Config.wtf.
    void SetUp() override {
        fs::create_directories(exe.parent_path());
        spit(exe, "MZ");
    }
    // An absent portal and a blank one are different inputs: both let the login host be chosen,
    // but a blank portal still suppresses the realmlist.wtf copies.
    static catalog::Game game(std::optional<std::string> portal, std::optional<std::string> login,
                              std::vector<std::string> realm_hosts) {
        catalog::Game g;
        g.id = "duskfall";
        g.portal = std::move(portal);
        g.login = std::move(login);
        for (auto& h : realm_hosts) {
            catalog::Realm r;
            r.host = std::move(h);
            g.realms.push_back(std::move(r));
        }
        return g;
    }
};

TEST_F(ClientFiles, HostChoiceAndRealmListCopies) {
    struct Case {
        const char* name;
        catalog::Game g;
        std::string language;
        bool data, locale_folder;
        std::optional<std::string> host;  // none: nothing written at all
        std::vector<std::string> copies;  // realmlist.wtf written, relative to the install folder
    };
    const std::vector<Case> cases = {
        {"portal wins, no copies", game(" portal.example.org ", "https://login.example.org", {"realm.example.org"}),
         "ruRU", true, true, "portal.example.org", {}},
        {"blank portal: login host, still no copies", game("  ", "https://Login.Example.org:8443/x?y", {"r"}),
         "ruRU", true, true, "login.example.org", {}},
        {"no portal: login host without port, three copies", game(std::nullopt, "http://127.0.0.1:9/base", {"r"}),
         "ruRU", true, true, "127.0.0.1", {"realmlist.wtf", "Data/realmlist.wtf", "Data/ruRU/realmlist.wtf"}},
        {"no Data folder: one copy", game(std::nullopt, std::nullopt, {"realm.example.org:3724", "second"}),
         "ruRU", false, false, "realm.example.org:3724", {"realmlist.wtf"}},
        {"no locale folder, bad locale", game(std::nullopt, "not an address", {"realm"}), "ru", true, true,
         "realm", {"realmlist.wtf", "Data/realmlist.wtf"}},
        {"empty first realm host", game(std::nullopt, std::nullopt, {"", "second"}), "ruRU", true, true,
         std::nullopt, {}},
        {"no realms", game(std::nullopt, std::nullopt, {}), "ruRU", true, true, std::nullopt, {}},
        {"host with a blank", game("bad host", std::nullopt, {}), "ruRU", true, true, std::nullopt, {}},
        {"host with a slash", game(std::nullopt, std::nullopt, {"realm/x"}), "ruRU", true, true, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // The cases share one install folder, so what the last one wrote is removed first.
        // Otherwise an old copy could pass for a new one or fail a case that expects none.
        fs::remove_all(install / "Data");
        fs::remove_all(install / "Bin" / "WTF");
        fs::remove(install / "realmlist.wtf");
        // Copies go only into folders that already exist, so these two flags decide how many can
        // appear: one without Data, two without the locale folder, three with both.
        if (c.data) fs::create_directories(install / "Data");
        if (c.locale_folder) fs::create_directories(install / "Data" / "ruRU");
        write_client_config(c.g, install, exe, c.language);
        for (const char* rel : {"realmlist.wtf", "Data/realmlist.wtf", "Data/ruRU/realmlist.wtf"}) {
            bool want = std::find(c.copies.begin(), c.copies.end(), rel) != c.copies.end();
            EXPECT_EQ(fs::exists(install / rel), want) << c.name << ": " << rel;
            if (want) {
                EXPECT_EQ(slurp(install / rel), "set realmlist " + *c.host + "\n") << c.name;
            }
        }
        // The executable's own folder gets no copy, even though Config.wtf is written below it.
        EXPECT_FALSE(fs::exists(exe.parent_path() / "realmlist.wtf")) << c.name;
        // Without a usable host Config.wtf is not created either, not even for the locale lines.
        // This has to be an ASSERT because the file is read further down.
        ASSERT_EQ(fs::exists(wtf), c.host.has_value()) << c.name;
        if (!c.host) continue;
        std::string want = "SET portal \"" + *c.host + "\"\n";
        // The case with language "ru" expects the portal line alone, since an invalid locale drops
        // all four locale lines.
        if (c.language == "ruRU")
            for (const char* n : {"locale", "installLocale", "textLocale", "audioLocale"})
                want += std::string("SET ") + n + " \"ruRU\"\n";
        EXPECT_EQ(slurp(wtf), want) << c.name;
    }
}

TEST_F(ClientFiles, PlayerLinesStayManagedLinesAreReplaced) {
    fs::create_directories(wtf.parent_path());
    // A managed line may be indented and may have a tab after its name, but SET must be in
    // capitals and the name must match in full. So the portal, locale and textLocale lines go,
    // while portalExtra and the lower-case line stay. The last line has a managed name but no
    // value, and it stays too.
    spit(wtf, "SET portal \"old.example.org\"\r\n"
              "   SET locale \"enUS\"\r\n"
              "SET gxResolution \"1920x1080\"\r\n"
              "SET portalExtra \"1\"\r\n"
              "\tSET textLocale\t\"deDE\"\r\n"
              "set portal \"lower-case set is the player's\"\r\n"
              "SET audioLocale");
    write_client_config(game("new.example.org", std::nullopt, {}), install, exe, "ruRU");
    // The four kept lines come first in their old order, then the five managed ones. Line ends
    // turn from CRLF into LF, and the last kept line, which had no line end, gains one so that the
    // portal line does not run into it.
    EXPECT_EQ(slurp(wtf), "SET gxResolution \"1920x1080\"\n"
                          "SET portalExtra \"1\"\n"
                          "set portal \"lower-case set is the player's\"\n"
                          "SET audioLocale\n"
                          "SET portal \"new.example.org\"\n"
                          "SET locale \"ruRU\"\n"
                          "SET installLocale \"ruRU\"\n"
                          "SET textLocale \"ruRU\"\n"
                          "SET audioLocale \"ruRU\"\n");
    // No temporary file may remain beside Config.wtf after a successful write.
    EXPECT_FALSE(fs::exists(wtf.parent_path() / "Config.wtf.tmp"));

    // Without a valid locale only the portal line is managed: the player's locale lines stay.
    spit(wtf, "SET locale \"enUS\"\nSET portal \"a\"\n\n");
    write_client_config(game("b", std::nullopt, {}), install, exe, "ru");
    // The blank line counts as the player's and is kept, so it ends up between the locale line and
    // the new portal line.
    EXPECT_EQ(slurp(wtf), "SET locale \"enUS\"\n\nSET portal \"b\"\n");
}

TEST_F(ClientFiles, FileThatIsNotUtf8StaysByteForByteWithAWarning) {
    // The capture has to exist before the write, because the warning is how the failure shows
    // itself here.
    LogCapture logs(tmp.path / "logs");
    fs::create_directories(wtf.parent_path());
    // The bytes FF and FE cannot occur in UTF-8. The portal line above them would normally be
    // replaced, but one undecodable line is enough to leave the whole file alone, CRLF included.
    const std::string bytes = "SET portal \"x\"\nSET name \"\xFF\xFE\"\r\n";
    spit(wtf, bytes);
    write_client_config(game("new.example.org", std::nullopt, {}), install, exe, "ruRU");
    EXPECT_EQ(slurp(wtf), bytes);
    EXPECT_NE(logs.text().find("could not write the client's configuration"), std::string::npos);
}

TEST_F(ClientFiles, ClientOutsideTheInstallFolderGetsNothing) {
    TempDir outside("orv-outside");
    fs::path far = outside.path / "Emf.exe";
    spit(far, "MZ");
    // The link makes the executable's path look as if it lay inside the install folder, while the
    // file itself is elsewhere. The decision must rest on the resolved location.
    fs::create_symlink(outside.path, install / "Linked");
    write_client_config(game(std::nullopt, std::nullopt, {"realm"}), install, install / "Linked" / "Emf.exe", "ruRU");
    // The realm host is valid, so the location is the reason for writing nothing. That covers both
    // the linked folder and the realmlist.wtf copy in the install folder.
    EXPECT_FALSE(fs::exists(outside.path / "WTF"));
    EXPECT_FALSE(fs::exists(install / "realmlist.wtf"));
}

}  // namespace
}  // namespace orv::account::testing
