// The addon rules that need no disk or network: the list document, folder names, escapes, ".toc"
// headers, registry names and folder comparison, requirement order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "addons/install.hpp"
#include "addons/list.hpp"
#include "addons/overview.hpp"
#include "addons/registry.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"

namespace orv::addons {
namespace {

using json = nlohmann::ordered_json;

// Tests the addon rules on values held in memory, without a launcher or a host. The helper builds
// an addon with the required fields and one folder; tests spoil a field, wrap the result in a
// document and read it for one game. The rest feed text, paths or small lists straight to the
// functions that clean titles, read headers, name and compare folders, and order requirements.
// Most are tables in which each row fixes one boundary, so a change of rule shows up as a named
// row.
json addon(const std::string& id, json folders = json::array({"A"})) {
    return json{{"id", id},          {"name", "N" + id},
                {"version", "1"},    {"url", "https://cdn.example.net/" + id + ".zip"},
                {"sha256", "ab"},    {"size", 3},
                {"folders", folders}};
}

// A json object holds a key once, so tests about repeated keys write their text by hand instead of
// using this.
std::string doc(json games) { return games.dump(); }

TEST(AddonDocument, FolderNames) {
    // A folder must be a single path component: not empty, no leading dot, no slash, backslash or
    // colon. Spaces, inner dots and other alphabets are fine. An empty list is refused, and one
    // bad name spoils the addon, as in "ok" with "bad:name".
    struct Case {
        json folders;
        bool ok;
    } cases[] = {
        {{"Addon"}, true},      {{"My.Addon v2"}, true}, {{"Аддон"}, true},    {{"A", "A_Options"}, true},
        {json::array(), false}, {{""}, false},           {{".hidden"}, false}, {{"a/b"}, false},
        {{"a\\b"}, false},      {{"C:"}, false},         {{".."}, false},      {{"ok", "bad:name"}, false},
    };
    for (const auto& c : cases) {
        auto r = read_addon_document(doc({{"g", {{"addons", {addon("x", c.folders)}}}}}), "g");
        EXPECT_EQ(r.ok(), c.ok) << c.folders;
        if (!r.ok()) {
            EXPECT_EQ(error_text(r.error()), "x: неверные папки") << c.folders;
        }
    }
}

TEST(AddonDocument, EveryGameIsCheckedAndTheLaterEntryWins) {
    // Another game's bad addon fails the document.
    auto other = read_addon_document(
        doc({{"g", {{"addons", {addon("ok")}}}}, {"h", {{"addons", {addon("bad", {"."})}}}}}), "g");
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(error_text(other.error()), "bad: неверные папки");
    auto plain = addon("p");
    plain["url"] = "http://cdn.example.net/p.zip";
    // The document holds only "h" while "g" is asked for, so the plain http address is refused
    // even in a game nobody requested.
    auto insecure = read_addon_document(doc({{"h", {{"addons", {plain}}}}}), "g");
    ASSERT_FALSE(insecure.ok());
    EXPECT_EQ(error_text(insecure.error()),
              "небезопасный адрес (требуется HTTPS): http://cdn.example.net/p.zip");

    // The later entry replaces the earlier one whole, without merging, which is why a single addon
    // is left.
    auto twice = read_addon_document(R"({"g":{"addons":[)" + addon("first").dump() + R"(]},"g":{"addons":[)" +
                                         addon("second").dump() + "]}}",
                                     "g");
    ASSERT_TRUE(twice.ok());
    ASSERT_EQ(twice->addons.size(), 1u);
    EXPECT_EQ(twice->addons[0].id, "second");

    // A game that is not in the document is no error but an empty result, and the bare object for
    // "h" shows that both of its lists may be left out.
    auto absent = read_addon_document(doc({{"h", json::object()}}), "g");
    ASSERT_TRUE(absent.ok());
    EXPECT_TRUE(absent->addons.empty() && absent->sets.empty());
}

TEST(AddonDocument, RecordsAreReadStrictly) {
    auto with = [](const char* key, json v) {
        auto a = addon("x");
        // A discarded value marks a field to remove. Null could not serve as the mark, because it
        // is a value a field may really hold.
        if (v.is_discarded())
            a.erase(key);
        else
            a[key] = v;
        return doc({{"g", {{"addons", {a}}}}});
    };
    // Repeated keys are refused inside a list or an addon, although a repeated game is accepted
    // above. Text after the closing brace and a top level that is not an object fail as well.
    struct Case {
        std::string body;
        std::string has;
    } cases[] = {
        {R"({"g":"list"})", "expected struct List"},
        {R"({"g":{"addons":["x"]}})", "expected struct Addon"},
        {R"({"g":{"sets":[1]}})", "expected struct Set"},
        {R"({"g":{"addons":[],"addons":[]}})", "duplicate field `addons`"},
        {with("sha256", json(json::value_t::discarded)), "missing field `sha256`"},
        {with("size", -1), "integer `-1`"},
        {with("size", 1.5), "u64"},
        {R"({"g":{"addons":[{"id":"x","id":"y"}]}})", "duplicate field `id`"},
        {R"({"g":{}} x)", ""},
        {R"([])", ""},
    };
    for (const auto& c : cases) {
        auto r = read_addon_document(c.body, "g");
        ASSERT_FALSE(r.ok()) << c.body;
        // Errors of shape carry the Json kind, and just a fragment of their text is compared, so
        // the words around it are free to change.
        EXPECT_TRUE(r.error().is<Error::Json>()) << c.body;
        EXPECT_NE(error_text(r.error()).find(c.has), std::string::npos)
            << c.body << " → " << error_text(r.error());
    }
    // Defaults and both text forms.
    auto full = addon("x");
    // Text may be a plain string or a map by language, and features mixes the two in one array. A
    // null icon reads like a missing one, and the unknown key is ignored.
    full["summary"] = {{"ru", "Коротко"}};
    full["features"] = {"one", {{"en", "two"}}};
    full["icon"] = nullptr;
    full["unknown"] = {1, 2};
    auto r = read_addon_document(
        doc({{"g", {{"addons", {full}}, {"sets", {{{"id", "s"}, {"name", "S"}, {"addons", {"nope"}}}}}}}}),
        "g");
    ASSERT_TRUE(r.ok()) << error_text(r.error());
    const Addon& a = r->addons.at(0);
    EXPECT_EQ(a.author, "");
    EXPECT_FALSE(a.tested);
    EXPECT_FALSE(a.icon);
    EXPECT_TRUE(a.requires_.empty());
    EXPECT_EQ(a.features.size(), 2u);
    // A set may name an addon that the list does not have; reading keeps the id and does not fail.
    EXPECT_EQ(r->sets.at(0).addons, std::vector<std::string>{"nope"});
}

TEST(AddonListUrl, BesideTheCatalog) {
    // The last part of the path is replaced and the rest kept; an address ending in a slash simply
    // gains the file name. Without a scheme and host there is no result.
    EXPECT_EQ(addon_list_url("https://cdn.example.net/launcher/catalog.json"),
              "https://cdn.example.net/launcher/addons.json");
    EXPECT_EQ(addon_list_url("https://cdn.example.net/"), "https://cdn.example.net/addons.json");
    EXPECT_EQ(addon_list_url("catalog.json"), std::nullopt);
}

TEST(StripUiEscapes, ByteExact) {
    // |c removes the bar, the letter and eight more bytes without asking whether they are hex
    // digits, so "|c12345678é" leaves "é". |T and |A remove everything up to their closing |t or
    // |a, and without one, the rest of the text. A closing mark on its own loses just its bar:
    // "a|tb|ac" gives "atbac". The result is trimmed at both ends.
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"|cff00ff00Great|r Addon |TInterface\\Icons\\x:16|t", "Great Addon"},
        {"|cFF112233|r|T x |t", ""},
        {"A||B", "AB"},
        {"a|tb|ac", "atbac"},
        {"x|", "x"},
        {"|cff00", "cff00"},          // too close to the end: only the bar goes
        {"|c1234567é", "c1234567é"},  // the 9th byte is inside a character
        {"|c12345678é", "é"},
        {"|Aatlas:1|a Name", "Name"},
        {"Left |Tno end", "Left"},
        {"  |RReset  ", "Reset"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_ui_escapes(c.in), c.want) << c.in;
}

TEST(TocHeader, KeysValuesAndLineBreaks) {
    auto h = read_toc_header(
        "\xEF\xBB\xBF\xEF\xBB\xBF## Title: X\r\n##title:Y\r\n## TITLE :  Z  \r\n"
        "## Title-deDE: D\r\n## NoColon\r\n# Version: 2\r\nCore.lua\r\n## Version: 1.2\xFF");
    // Keys are compared in lower case, the space after ## is optional, and the last line wins, so
    // Z replaces Y with its outer spaces removed.
    EXPECT_EQ(h["title"], "Z");
    // A key with a language suffix is kept as a separate key; otherwise D would have replaced the
    // title.
    EXPECT_EQ(h["title-dede"], "D");
    // The stray byte 0xFF is not valid UTF-8 and becomes U+FFFD, three bytes long. "# Version: 2"
    // has a single # and sets nothing.
    EXPECT_EQ(h["version"], "1.2\xEF\xBF\xBD");
    EXPECT_EQ(h.count("nocolon"), 0u);
    EXPECT_EQ(read_toc_header("## Title: X\n"), read_toc_header("\xEF\xBB\xBF## Title: X\r\n"));
}

TEST(RegistryFile, NamesKeepCase) {
    const std::filesystem::path d = "/data";
    EXPECT_EQ(registry_file(d, "Ab-Cd"), d / "addons" / "Ab-Cd.json");
    // The suffix is added after .json and the file stays in the same folder.
    EXPECT_EQ(tmp_sibling(registry_file(d, "Ab-Cd")), d / "addons" / "Ab-Cd.json.tmp");
    EXPECT_EQ(registry_file(d, "a b"), d / "addons" / "a_b.json");
    // A name made of nothing but underscores falls back to "game". A slash turns into an
    // underscore, so "/x" cannot lead out of the addons folder.
    EXPECT_EQ(registry_file(d, "__"), d / "addons" / "game.json");
    EXPECT_EQ(registry_file(d, "/x"), d / "addons" / "_x.json");
}

TEST(SameFolderText, Table) {
    // The comparison is on text alone, so drive paths can be tested on any system. The drive
    // letter ignores case, both slashes are equal, and repeated or trailing ones do not count. The
    // remaining letters must match exactly, and a leading slash matters.
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"D:\\Games\\Client\\Interface\\AddOns", "d:\\Games\\Client\\Interface\\AddOns", true},
        {"D:\\Games\\Client\\Interface\\AddOns", "D:/Games/Client/Interface/AddOns/", true},
        {"D:\\Games\\\\Client\\Interface\\AddOns\\\\", "D:\\Games\\Client\\Interface\\AddOns", true},
        {"D:\\Games\\Client\\Interface\\AddOns", "D:\\games\\Client\\Interface\\AddOns", false},
        {"D:\\Games\\Client\\Interface\\AddOns", "E:\\Games\\Client\\Interface\\AddOns", false},
        {"/home/p/AddOns", "/home/p//AddOns/", true},
        {"/home/p/AddOns", "home/p/AddOns", false},
        {"/home/p/AddOns", "/home/p/Addons", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_folder_text(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(ResolveRequires, OrderDepthAndCycles) {
    List list;
    auto add = [&](std::string id, std::vector<std::string> req) {
        Addon a;
        a.id = std::move(id);
        a.requires_ = std::move(req);
        list.addons.push_back(a);
    };
    add("A", {"B"});
    add("B", {"C"});
    add("C", {});
    add("X", {"Y"});
    add("Y", {"X"});
    // Builds a chain of nine, L0 to L8, in which each needs the next and L8 needs nothing.
    for (int i = 0; i < 9; ++i)
        add("L" + std::to_string(i),
            i < 8 ? std::vector<std::string>{"L" + std::to_string(i + 1)} : std::vector<std::string>{});
    auto ids = [](const std::vector<const Addon*>& o) {
        std::vector<std::string> out;
        for (auto* a : o) out.push_back(a->id);
        return out;
    };
    // Holds pointers into list.addons, so the list must be complete before the first call: a later
    // push_back could move the addons and leave these dangling.
    std::vector<const Addon*> order;
    ASSERT_TRUE(resolve_requires(list, "A", 0, order).ok());
    // B is already in the order from the call for A, so it must not be added again. Requirements
    // come before what needs them: C, B, A.
    ASSERT_TRUE(resolve_requires(list, "B", 0, order).ok());
    EXPECT_EQ(ids(order), (std::vector<std::string>{"C", "B", "A"}));

    order.clear();
    // The depth limit is what ends a cycle: X is met at depths 0, 2, 4, 6 and 8, Y at the odd
    // ones, so the error names X.
    auto cycle = resolve_requires(list, "X", 0, order);
    ASSERT_FALSE(cycle.ok());
    EXPECT_EQ(error_text(cycle.error()), "нет такого аддона: X");  // reached again at depth 8

    order.clear();
    EXPECT_TRUE(resolve_requires(list, "L1", 0, order).ok());  // eight levels
    // Starting empty matters: L1 to L8 left over from the last call could count as resolved and
    // keep the walk from L0 from ever reaching the limit.
    order.clear();
    auto deep = resolve_requires(list, "L0", 0, order);
    ASSERT_FALSE(deep.ok());
    // From L1, the last link L8 is at depth 7 and passes; from L0 it is at depth 8 and gets the
    // same error as an unknown id.
    EXPECT_EQ(error_text(deep.error()), "нет такого аддона: L8");

    order.clear();
    auto unknown = resolve_requires(list, "nope", 0, order);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(error_text(unknown.error()), "нет такого аддона: nope");
}

TEST(FilesMatchFolders, Table) {
    // The first part of each path must equal one of these folders, case included, so "bag/a.lua"
    // fails. A file at the top has no folder and fails too, while an empty file list passes.
    const std::vector<std::string> folders = {"Bag", "Bag_Options"};
    EXPECT_TRUE(files_match_folders({"Bag/a.lua", "Bag_Options/x/y.lua"}, folders));
    EXPECT_FALSE(files_match_folders({"Bag/a.lua", "top.lua"}, folders));
    EXPECT_FALSE(files_match_folders({"bag/a.lua"}, folders));
    EXPECT_FALSE(files_match_folders({"Other/a.lua"}, folders));
    EXPECT_TRUE(files_match_folders({}, folders));
}

}  // namespace
}  // namespace orv::addons
