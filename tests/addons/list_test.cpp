// The signed addon list as addons_list fetches it: address order, signatures, validation, addresses.
#include "addons_fixture.hpp"

namespace orv::addons::testing {
namespace {

// Checks the addon list request against local HTTP hosts: a test serves a signed or damaged
// document at the list path, calls list(), and reads the reply or the error text from r.value. The
// two-host helper changes the app's environment and built-in addresses, so it has to run before
// list(), which tries them in order. An address is passed over when its download or validation
// fails, while a valid document without the game still ends the search. Later tests keep pictures
// on the list's origin and leave the disk unread when the client is missing.
class AddonList : public AddonsTest {
  protected:
    // Both hosts as the built-in catalog addresses, the variable blank.
    void use_two_hosts(orv::test::ContentHost& second) {
        auto app = l.app();
        auto vars = l.vars;
        // Spaces instead of a missing variable: blank text must count as no override, or the
        // built-in addresses below would not be used.
        vars["ORVELLIN_CATALOG_URL"] = "  ";
        app->env = orv::fixed_env(vars);
        app->addons_config.builtin_catalog_urls = std::vector<std::string>{
            host.url("/launcher/catalog.json"), second.url("/launcher/catalog.json")};
    }
    // `body` on `other`, signed with the key the launcher trusts.
    void publish_on(orv::test::ContentHost& other, const std::string& body) {
        other.publish_with_signature(kListPath, body, host.signer().sign_hex(body));
    }
    static std::string game_doc(const std::string& game, json addons) {
        return json{{game, {{"addons", std::move(addons)}}}}.dump();
    }
};

TEST_F(AddonList, AddressesAreTriedInOrderUntilOneServesAGoodList) {
    orv::test::ContentHost second;
    use_two_hosts(second);
    publish_on(second, game_doc(kGame, {simple("fromSecond", {"S"})}));

    // First host: 404.
    auto r = list();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["addons"][0]["id"], "fromSecond");

    // First host: a document whose only bad addon belongs to another game fails that address too.
    auto bad = simple("bad", {"B"});
    bad["folders"] = {".git"};
    // The requested game is valid and empty here, so checking that game alone would return an
    // empty list instead of moving on to fromSecond.
    host.publish(kListPath,
                 json{{kGame, {{"addons", json::array()}}}, {"rimefall", {{"addons", {bad}}}}}.dump());
    r = list();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["addons"][0]["id"], "fromSecond");

    // First host without the game: an empty list, and the second host is not asked.
    host.publish(kListPath, game_doc("rimefall", json::array()));
    // The earlier calls already reached the second host, so only an unchanged count proves that
    // this one did not.
    const auto asked = second.hits(kListPath);
    r = list();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["addons"], json::array());
    EXPECT_EQ(second.hits(kListPath), asked);
}

TEST_F(AddonList, FailuresOfTheLastAddressAreTheAnswer) {
    const std::string body = game_doc(kGame, json::array());
    struct Case {
        std::string name;
        std::function<void()> serve;
        std::string text;
    } cases[] = {
        {"unsigned", [&] { host.publish_unsigned(kListPath, body); }, ""},
        {"forged",
         [&] { host.publish_with_signature(kListPath, body, orv::test::TestSigner(7).sign_hex(body)); },
         "подпись не совпадает — данные могли быть подменены"},
        {"not json", [&] { host.publish(kListPath, "{\"duskfall\": "); }, ""},
    };
    for (const auto& c : cases) {
        c.serve();
        auto r = list();
        EXPECT_FALSE(r.ok) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(r.value, json(c.text)) << c.name;
        }
        // The general text belongs to the case where no address could be tried; a failure with a
        // known cause must not be hidden behind it.
        EXPECT_NE(r.value, json("список аддонов недоступен")) << c.name;
    }
    // No usable catalog address at all.
    auto app = l.app();
    auto vars = l.vars;
    vars.erase("ORVELLIN_CATALOG_URL");
    app->env = orv::fixed_env(vars);
    // An empty list and bare names come to the same thing: "catalog.json" has no scheme or host
    // from which a list address could be built.
    for (auto urls : {std::vector<std::string>{}, std::vector<std::string>{"catalog.json", "nowhere"}}) {
        app->addons_config.builtin_catalog_urls = urls;
        auto r = list();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, json("список аддонов недоступен"));
    }
}

TEST_F(AddonList, IconsAndImagesStayOnTheListsOrigin) {
    const std::string self = host.url("");  // http://127.0.0.1:PORT
    const std::string port = self.substr(self.rfind(':') + 1);
    struct Case {
        // Relative addresses resolve against the list's own: icons/a.png lands under /launcher,
        // /art/a.png at the root. A different scheme, host or port gives null, even localhost for
        // 127.0.0.1.
        json icon;
        json want;
    } cases[] = {
        {"icons/a.png", self + "/launcher/icons/a.png"},
        {"/art/a.png", self + "/art/a.png"},
        {"", self + "/launcher/addons.json"},
        {"http://localhost:" + port + "/a.png", nullptr},
        {"http://127.0.0.1:1/a.png", nullptr},
        {"https://127.0.0.1:" + port + "/a.png", nullptr},
        {"//cdn.example.net/a.png", nullptr},
        {"data:image/png;base64,AAAA", nullptr},
        {nullptr, nullptr},
    };
    json addons = json::array();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto a = simple("a" + std::to_string(i), {"F" + std::to_string(i)});
        a["icon"] = cases[i].icon;
        // The first image stays, the second is foreign and goes, and the third repeats the row's
        // icon to show that images follow the same rule.
        a["images"] = {"shots/1.png", "https://other.example/2.png",
                       cases[i].icon.is_string() ? cases[i].icon : json("x.png")};
        addons.push_back(a);
    }
    publish(addons);
    auto r = list();
    ASSERT_TRUE(r.ok) << r.value;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& got = r.value["addons"][i];
        EXPECT_EQ(got["icon"], cases[i].want) << cases[i].icon;
        EXPECT_EQ(got["images"][0], self + "/launcher/shots/1.png");
        // Refused images are dropped, not kept as null. The localhost row leaves one image; the
        // null icon row leaves two, because x.png stands in its place.
        EXPECT_EQ(got["images"].size(), cases[i].want.is_null() && cases[i].icon.is_string() ? 1u : 2u)
            << cases[i].icon;
    }
}

TEST_F(AddonList, WithoutAClientEveryAddonIsAbsentAndNothingIsScanned) {
    fs::remove(install / "Emf.exe");
    // Bait for a scan: Mine has a readable header and would appear under own, and Bag would make
    // the listed addon "theirs" instead of "absent".
    fs::create_directories(addons_dir / "Mine");
    spit(addons_dir / "Mine" / "Mine.toc", "## Title: Mine");
    fs::create_directories(addons_dir / "Bag");
    publish({simple("bag", {"Bag"})},
            {{{"id", "s"}, {"name", {{"en", "Set"}}}, {"addons", {"bag", "ghost"}}}});
    auto r = list();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["ready"], false);
    EXPECT_EQ(r.value["addons"][0]["state"], "absent");
    EXPECT_EQ(r.value["sets"],
              (json::array({{{"id", "s"}, {"name", {{"en", "Set"}}}, {"addons", {"bag", "ghost"}}}})));
    EXPECT_EQ(r.value["own"], json::array());
    EXPECT_FALSE(fs::exists(registry));
}

}  // namespace
}  // namespace orv::addons::testing
