/*
 * Feeds JSON text to parse_catalog and compares the Catalog, or the error, with what is expected,
 * then writes catalogs back through to_json, write_localized and catalog_reply and compares the
 * text. The helpers build a small accepted document, so a case can add just the member it is
 * about. Reading is strict about known fields and lenient about unknown ones, and one bad member
 * refuses the whole document. The last test pins the contents of the catalog that ships with the
 * program, where several addresses must agree with each other.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalog/builtin.hpp"
#include "catalog/catalog.hpp"

using namespace orv::catalog;

namespace {

// A minimal game with the given extra members spliced in.
std::string game(const std::string& extra = "") {
    // The closing brace is left off here so that further members can be appended before it.
    std::string g = R"({"id":"g1","name":"Game","version":"1.0","cdn":[],"manifest":"m.json")";
    // The comma goes in only with extra members, since a trailing comma is not valid JSON. The
    // extra text comes last, so game(R"("name":"again")") holds "name" twice and exercises the
    // duplicate check.
    if (!extra.empty()) g += "," + extra;
    return g + "}";
}
std::string with_game(const std::string& extra = "") { return R"({"games":[)" + game(extra) + "]}"; }

// Returns "ok" for a success so it can be streamed into any assertion message without asking a
// good result for its error.
std::string error_of(const orv::Result<Catalog>& r) { return r.ok() ? "ok" : orv::error_text(r.error()); }

}  // namespace

TEST(CatalogRead, EmptyDocumentTakesDefaults) {
    auto c = parse_catalog("{}");
    // Fatal on purpose of what follows: the lines below dereference the result, which needs a
    // success.
    ASSERT_TRUE(c.ok()) << error_of(c);
    EXPECT_EQ(*c, Catalog{});
    EXPECT_TRUE(c->games.empty());
    EXPECT_FALSE(c->promo.has_value());
    EXPECT_FALSE(c->live);
    // The whole text is compared, so the order of the keys counts too. Unset default_game, promo
    // and region are written as null and not left out, while empty links and presence keep their
    // objects with empty strings.
    EXPECT_EQ(catalog_reply(*c),
              R"({"games":[],"default_game":null,"news":[],"links":{"website":"","forum":"","discord":"","shop":"",)"
              R"("account":"","bugtracker":""},"promo":null,"presence":{"app_id":"","image":""},"region":null,"live":false})");
}

TEST(CatalogRead, MinimalGameDefaults) {
    auto c = parse_catalog(with_game());
    ASSERT_TRUE(c.ok()) << error_of(c);
    ASSERT_EQ(c->games.size(), 1u);
    const Game& g = c->games[0];
    // An absent text reads as the plain empty string. That is a different value from an empty
    // language map, which is written as {} and not as "".
    EXPECT_EQ(g.subtitle, Localized(""));
    EXPECT_EQ(g.stage_label, Localized(""));
    EXPECT_EQ(g.stage_note, Localized(""));
    EXPECT_TRUE(g.cdn.empty());
    EXPECT_TRUE(g.cdn_by_region.empty() && g.realms.empty() && g.languages.empty() && g.changes.empty());
    EXPECT_FALSE(g.tact || g.login || g.portal || g.stage || g.launch_at || g.tag);
    // With no "executable" member both the x86 and the x64 name get the default. RecordDetails
    // shows that an object naming one of them does not fill in the other.
    EXPECT_EQ(g.executable, (Executables{"Emf.exe", "Emf.exe"}));
    EXPECT_TRUE(g.icon.empty() && g.background.empty() && g.logo.empty() && g.card.empty() && g.video.empty() &&
                g.accent.empty() && g.changelog_url.empty());
    EXPECT_FALSE(g.hidden);
}

// A document here is refused as a whole, with no partial catalog. 4294967296 is one above the
// largest u32, and 1.0 or 1e0 is refused as an id although its value is whole, because it is
// written as a fraction or with an exponent. Null is refused for fields that have a default but
// are not optional, such as "icon" or "links".
TEST(CatalogRead, RefusesTheWholeDocument) {
    struct Case {
        const char* name;
        std::string doc;
        // A piece of the expected error text. An empty one matches any message, because find("")
        // returns 0; the syntax and encoding cases use that, so their wording stays open.
        std::string error_part;
    } cases[] = {
        {"duplicate games", R"({"games":[],"games":[]})", "duplicate field `games`"},
        {"duplicate in game", with_game(R"("name":"again")"), "duplicate field `name`"},
        {"missing version and cdn", R"({"games":[{"id":"a","name":"b","manifest":"m"}]})", "missing field `version`"},
        {"missing id", R"({"games":[{"name":"b","version":"1","cdn":[],"manifest":"m"}]})", "missing field `id`"},
        {"live as text", R"({"live":"true"})", "invalid type"},
        {"links null", R"({"links":null})", "invalid type"},
        {"presence null", R"({"presence":null})", "invalid type"},
        {"promo without text", R"({"promo":{}})", "missing field `text`"},
        {"news without id", R"({"news":[{"id":"n1","title":"t"},{"title":"t"}]})", "missing field `id`"},
        {"news without title", R"({"news":[{"id":"n1"}]})", "missing field `title`"},
        {"title number", R"({"news":[{"id":"n","title":5}]})", "untagged enum Localized"},
        {"title null", R"({"news":[{"id":"n","title":null}]})", "untagged enum Localized"},
        {"title array", R"({"news":[{"id":"n","title":["a"]}]})", "untagged enum Localized"},
        {"title map with number", R"({"news":[{"id":"n","title":{"ru":"a","en":1}}]})", "untagged enum Localized"},
        {"subtitle null", with_game(R"("subtitle":null)"), "untagged enum Localized"},
        {"executable null", with_game(R"("executable":null)"), "invalid type"},
        {"stage number", with_game(R"("stage":1)"), "invalid type"},
        {"tact empty", with_game(R"("tact":{})"), "missing field `product`"},
        {"tact region null", with_game(R"("tact":{"product":"p","region":null,"build_config":"b","cdn_config":"c"})"),
         "invalid type"},
        {"realm id too big", with_game(R"("realms":[{"id":4294967296,"name":"r"}])"), "expected u32"},
        {"realm id negative", with_game(R"("realms":[{"id":-1,"name":"r"}])"), "expected u32"},
        {"realm id fraction", with_game(R"("realms":[{"id":1.5,"name":"r"}])"), "invalid type"},
        {"realm id 1.0", with_game(R"("realms":[{"id":1.0,"name":"r"}])"), "invalid type"},
        {"realm id exponent", with_game(R"("realms":[{"id":1e0,"name":"r"}])"), "invalid type"},
        {"online too big", with_game(R"("realms":[{"id":1,"name":"r","online":4294967296}])"), "expected u32"},
        {"hidden as 1", with_game(R"("hidden":1)"), "invalid type"},
        {"hidden as text", with_game(R"("hidden":"true")"), "invalid type"},
        {"icon null", with_game(R"("icon":null)"), "invalid type"},
        {"cdn null", with_game().replace(with_game().find("\"cdn\":[]"), 8, "\"cdn\":null"), "invalid type"},
        {"cdn entry number", with_game().replace(with_game().find("\"cdn\":[]"), 8, "\"cdn\":[1]"), "invalid type"},
        {"region map null", with_game(R"("cdn_by_region":null)"), "invalid type"},
        {"games positional", R"({"games":[["g1","Game",""]]})", "invalid type"},
        {"root array", R"([[],null])", "invalid type"},
        {"trailing text", "{} {}", ""},
        {"bad utf-8", "{\"region\":\"\xc3\x28\"}", ""},
        {"unknown key bad json", R"({"extra":[1,}]})", ""},
    };
    for (const auto& c : cases) {
        auto r = parse_catalog(c.doc);
        // Fatal, because the next lines read r.error(). The first document that is wrongly
        // accepted therefore ends the test, and the name says which one it was.
        ASSERT_FALSE(r.ok()) << c.name;
        // Bad syntax, a wrong type, a missing field and a bad u32 are reported with the same error
        // kind, so a caller can treat them alike.
        EXPECT_TRUE(r.error().is<orv::Error::Json>()) << c.name;
        std::string text = orv::error_text(r.error());
        EXPECT_NE(text.find(c.error_part), std::string::npos) << c.name << ": " << text;
        // The message must give a position as well, also for type and missing-field errors found
        // in well-formed JSON.
        EXPECT_NE(text.find("line "), std::string::npos) << c.name << ": " << text;
    }
}

// The counterpart of the refusals above. Keys are matched with their case, so "Games":5 is an
// unknown key and its type does not matter. Unknown keys may repeat, and null is fine for the
// optional fields, "online" of a realm included. White space may follow the root object, while a
// second value may not.
TEST(CatalogRead, AcceptedShapes) {
    struct Case {
        const char* name;
        std::string doc;
    } cases[] = {
        {"other-case key ignored", R"({"Games":5,"games":[]})"},
        {"unknown key twice", R"({"extra":1,"extra":{"a":[true,null]}})"},
        {"unknown key in game twice", with_game(R"("x":1,"x":2)")},
        {"nulls where optional", with_game(R"("tact":null,"login":null,"portal":null,"stage":null,"launch_at":null,)"
                                           R"("tag":null,"realms":[{"id":0,"name":"r","online":null}])")},
        {"white space after", "{}\r\n\t "},
    };
    for (const auto& c : cases) {
        auto r = parse_catalog(c.doc);
        EXPECT_TRUE(r.ok()) << c.name << ": " << error_of(r);
    }
}

// One document with two games covers the finer reading rules: defaults inside nested objects, the
// u32 limit, repeated map keys and an unknown stage. The hidden second game stays in the result,
// so leaving hidden games out is not the parser's work.
TEST(CatalogRead, RecordDetails) {
    auto c = parse_catalog(R"({
      "games": [)" + game(R"(
        "executable": {"x64": "bin/x64.exe"},
        "stage": "Live",
        "tact": {"product": "emf", "build_config": "aa", "cdn_config": "bb"},
        "realms": [{"id": 4294967295, "name": "R", "online": 0}, {"id": 2, "name": "S"}],
        "cdn_by_region": {"ru": ["https://a"], "RU": ["https://b"], "RU": ["https://c"]},
        "changes": [{"items": ["x", {"en": "y"}]}, {}],
        "tag": "t")") + "," + game(R"("stage": "open_beta", "hidden": true)") + R"(],
      "news": [{"id": "n1", "title": {"ru": "a", "ru": "b"}}, {"id": "n2", "title": {}}],
      "promo": null,
      "links": {},
      "default_game": "g1",
      "region": "anything",
      "live": true
    })");
    ASSERT_TRUE(c.ok()) << error_of(c);
    ASSERT_EQ(c->games.size(), 2u);
    const Game& g = c->games[0];
    // The given object replaces the default pair instead of merging with it: only x64 was named,
    // so x86 is empty and not "Emf.exe".
    EXPECT_EQ(g.executable, (Executables{"", "bin/x64.exe"}));
    EXPECT_FALSE(g.stage.has_value());  // unknown stage: warned about, read as none
    ASSERT_TRUE(g.tact.has_value());
    // The document gives no region for "tact", so "eu" is filled in. An explicit null there is
    // refused, as the table above shows.
    EXPECT_EQ(g.tact->region, "eu");
    ASSERT_EQ(g.realms.size(), 2u);
    // 4294967295 is the largest u32 and still accepted; one more is refused.
    EXPECT_EQ(g.realms[0].id, 4294967295u);
    // Zero players online is a value of its own, distinct from the second realm, where the count
    // is absent.
    EXPECT_EQ(g.realms[0].online, 0u);
    EXPECT_FALSE(g.realms[1].online.has_value());
    EXPECT_EQ(g.cdn_by_region.size(), 2u);
    EXPECT_EQ(g.cdn_by_region.at("RU"), std::vector<std::string>{"https://c"});
    ASSERT_EQ(g.changes.size(), 2u);
    EXPECT_EQ(g.changes[0].items.size(), 2u);
    // An empty change entry is accepted and equals a default one, so none of its members is
    // required.
    EXPECT_EQ(g.changes[1], ChangeEntry{});
    EXPECT_EQ(g.tag, Localized("t"));
    EXPECT_EQ(c->games[1].stage, Stage::OpenBeta);
    EXPECT_TRUE(c->games[1].hidden);
    ASSERT_EQ(c->news.size(), 2u);
    // Repeated languages follow the same rule as the region map: "b" replaces "a".
    EXPECT_EQ(c->news[0].title, Localized(PerLanguage{{"ru", "b"}}));
    EXPECT_EQ(c->news[1].title, Localized(PerLanguage{}));
    EXPECT_EQ(c->news[0].category, Localized(""));
    EXPECT_EQ(c->news[0].image, "");
    // A null promo means there is none, while an empty object is refused for its missing text.
    EXPECT_FALSE(c->promo.has_value());
    EXPECT_EQ(c->default_game, "g1");
    EXPECT_EQ(c->region, "anything");
    EXPECT_TRUE(c->live);

    // Written back: an empty map stays an object, unknown stage is null.
    auto j = to_json(*c);
    EXPECT_EQ(j["news"][1]["title"].dump(), "{}");
    EXPECT_TRUE(j["games"][0]["stage"].is_null());
    EXPECT_EQ(j["games"][1]["stage"], "open_beta");
    // Members the document left out are written with their defaults, here as empty strings, and an
    // online count of 0 is written as 0 and not as null.
    EXPECT_EQ(j["games"][0]["realms"][0].dump(),
              R"({"id":4294967295,"name":"R","kind":"","rate":"","host":"","online":0})");
    EXPECT_EQ(j["games"][0]["tact"].dump(),
              R"({"product":"emf","region":"eu","build_config":"aa","cdn_config":"bb","tags":[]})");
}

// Pins the complete key list of a written game and its order. Adding, renaming or moving a field
// in to_json has to be matched here. Optional members appear as null when unset, so a reader finds
// the same keys in each game.
TEST(CatalogWrite, GameKeysInOrderWithNulls) {
    auto c = parse_catalog(with_game());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(to_json(c->games[0]).dump(),
              R"({"id":"g1","name":"Game","subtitle":"","version":"1.0","cdn":[],"cdn_by_region":{},)"
              R"("manifest":"m.json","tact":null,"realms":[],"login":null,"portal":null,)"
              R"("executable":{"x86":"Emf.exe","x64":"Emf.exe"},"languages":[],"icon":"","background":"","logo":"",)"
              R"("card":"","video":"","accent":"","changes":[],"changelog_url":"","hidden":false,"stage":null,)"
              R"("launch_at":null,"stage_label":"","stage_note":"","tag":null})");
}

TEST(CatalogWrite, Localized) {
    // A plain text is written as a JSON string, with the quotes and the line feed escaped.
    EXPECT_EQ(write_localized(Localized("say \"hi\"\n")).dump(), R"("say \"hi\"\n")");
    // Both orders are accepted, because the order of the languages in the written map is not
    // promised.
    std::string two = write_localized(Localized(PerLanguage{{"ru", "а"}, {"en", "b"}})).dump();
    EXPECT_TRUE(two == R"({"ru":"а","en":"b"})" || two == R"({"en":"b","ru":"а"})") << two;
    EXPECT_EQ(write_localized(Localized(PerLanguage{})).dump(), "{}");
}

TEST(BuiltinCatalog, ReadsWithItsValues) {
    Catalog c = builtin_catalog();
    // Two separate calls must give equal catalogs; the load tests compare a fallback with a fresh
    // call and rely on this.
    EXPECT_EQ(c, builtin_catalog());
    ASSERT_EQ(c.games.size(), 1u);
    const Game& g = c.games[0];
    EXPECT_EQ(g.id, "duskfall");
    EXPECT_EQ(g.name, "Duskfall");
    EXPECT_EQ(g.version, "7.2.1.48211");
    ASSERT_EQ(g.cdn.size(), 2u);
    for (const auto& base : g.cdn) {
        EXPECT_EQ(base.rfind("https://", 0), 0u) << base;
        // The mirror addresses contain the game's version, so a new version in the built-in
        // catalog must change "version" and both addresses together.
        EXPECT_TRUE(base.ends_with("/duskfall/7.2.1.48211")) << base;
    }
    EXPECT_EQ(g.manifest, "manifest.json");
    EXPECT_EQ(g.executable, (Executables{"_duskfall_/Emf.exe", "_duskfall_/Emf.exe"}));
    EXPECT_EQ(g.languages, (std::vector<std::string>{"ruRU", "enUS"}));
    EXPECT_EQ(g.stage, Stage::ClosedBeta);
    EXPECT_EQ(g.icon, "/icons/duskfall.svg");
    ASSERT_TRUE(g.login.has_value());
    // The login address must be https and name port 8081 with no path or slash after it.
    EXPECT_TRUE(g.login->starts_with("https://") && g.login->ends_with(":8081")) << *g.login;
    EXPECT_FALSE(g.tact || g.portal || g.launch_at);
    EXPECT_TRUE(g.cdn_by_region.empty() && g.changes.empty());
    EXPECT_FALSE(g.hidden);
    EXPECT_EQ(g.stage_label, Localized(""));
    EXPECT_EQ(g.stage_note, Localized(""));
    EXPECT_TRUE(g.video.empty() && g.logo.empty() && g.card.empty() && g.accent.empty());
    EXPECT_TRUE(g.background.starts_with("https://"));
    ASSERT_EQ(g.realms.size(), 1u);
    EXPECT_EQ(g.realms[0].id, 1u);
    EXPECT_EQ(g.realms[0].name, "Orvellin");
    EXPECT_EQ(g.realms[0].kind, "pve");
    EXPECT_EQ(g.realms[0].rate, "x5");
    // The realm's host carries neither a scheme nor a path: a slash would appear in both.
    EXPECT_EQ(g.realms[0].host.find('/'), std::string::npos);
    EXPECT_FALSE(g.realms[0].online.has_value());
    // per_language() gives a null pointer when the value is not a language map, so this is checked
    // before at() is used through it.
    ASSERT_NE(g.subtitle.per_language(), nullptr);
    EXPECT_EQ(g.subtitle.per_language()->at("ru"), "Возвращение в Кель'Талас");
    EXPECT_EQ(g.subtitle.per_language()->at("fr"), "Le retour à Quel'Thalas");
    // Two conditions in one: the optional tag must be set, and it must hold a map and not a plain
    // text.
    ASSERT_TRUE(g.tag && g.tag->per_language());
    EXPECT_EQ(g.tag->per_language()->size(), 5u);
    EXPECT_EQ(g.tag->per_language()->at("ru"), "Основной");

    EXPECT_FALSE(c.default_game || c.region);
    // False marks a catalog that did not come from the network. The load tests tell the fallback
    // by this flag.
    EXPECT_FALSE(c.live);
    EXPECT_EQ(c.presence, Presence{});
    EXPECT_TRUE(c.news.empty());
    const std::string& site = c.links.website;
    // The links below are the site address with a path added, such as site + "/dashboard", so a
    // slash at the end would double it.
    EXPECT_TRUE(site.starts_with("https://") && !site.ends_with("/"));
    EXPECT_EQ(c.links.shop, site + "/dashboard/shop");
    EXPECT_EQ(c.links.account, site + "/dashboard");
    EXPECT_EQ(c.links.bugtracker, site + "/bugtracker");
    EXPECT_EQ(g.changelog_url, site + "/news");
    EXPECT_TRUE(c.links.forum.starts_with("https://") && c.links.discord.starts_with("https://"));
    ASSERT_TRUE(c.promo.has_value());
    EXPECT_EQ(c.promo->url, site + "/dashboard/beta");
    EXPECT_EQ(c.promo->text.per_language()->at("ru"), "Duskfall ЗБТ");
    EXPECT_EQ(c.promo->link_label.per_language()->at("pt"), "Saiba mais");

    // Stored pretty-printed with LF line ends and a final line feed.
    EXPECT_TRUE(BUILTIN_CATALOG.ends_with("}\n"));
    EXPECT_EQ(BUILTIN_CATALOG.find('\r'), std::string_view::npos);
    auto urls = builtin_catalog_urls();
    ASSERT_EQ(urls.size(), 2u);
    for (const auto& u : urls) EXPECT_TRUE(u.starts_with("https://") && u.ends_with("/launcher/catalog.json")) << u;
    // The catalog is served by the two hosts the game's mirrors live on: content first, files second.
    EXPECT_TRUE(g.cdn[1].starts_with(urls[0].substr(0, urls[0].size() - 22)));
    EXPECT_TRUE(g.cdn[0].starts_with(urls[1].substr(0, urls[1].size() - 22)));
}
