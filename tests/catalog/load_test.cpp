/*
 * Runs the catalog loader against a local HTTP host that serves a document and its ".sig" file.
 * The fixture points the environment variable at that host and trusts the host's own key, so a
 * published document passes until a test changes something. load_catalog reports no error to its
 * caller: it returns the network catalog with live set, or the built-in one with live unset, and
 * keeps the result in the slot that find_game reads. Tests that need the reason of a failure call
 * the fetch functions below it directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "catalog/load.hpp"
#include "core/log.hpp"
#include "support/content_host.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace orv::catalog;
using orv::test::ContentHost;
using orv::test::Reply;

namespace {

constexpr const char* kPath = "/launcher/catalog.json";

using orv::testing::run;

// Has the same role as a minimal game elsewhere, with a choice of id. The mirror is plain http on
// the loopback address, which the address policy accepts; for a remote host it would refuse the
// document.
std::string game(const std::string& id, const std::string& extra = "") {
    std::string g = R"({"id":")" + id + R"(","name":"N","version":"2","cdn":["http://127.0.0.1:1/files"],)"
                    R"("manifest":"m.json")";
    if (!extra.empty()) g += "," + extra;
    return g + "}";
}

// A valid network catalog: one visible game and one hidden.
std::string good_doc() {
    // Both games are valid, so the hidden one can go missing only because of its flag. The
    // document itself says "live": false.
    return "{\n  \"games\": [" + game("alpha", R"("login":"http://127.0.0.1:2")") + "," +
           game("secret", R"("hidden":true)") + R"(],
  "links": {"website": "https://net.example"},
  "live": false
}
)";
}

std::string error_message(const orv::Error& e) { return orv::error_text(e); }

// gtest builds a new fixture for each test, so the slot starts empty and changes to ctx do not
// leak into other tests. The host is declared first and thus destroyed last, after the client that
// talks to it.
class CatalogLoad : public ::testing::Test {
protected:
    void SetUp() override {
        // Building the client can fail, so it lives in an optional and is filled in here. A fatal
        // failure in SetUp keeps gtest from running the test body, which would otherwise
        // dereference the empty optional.
        auto c = orv::net::build_http_client(orv::net::ClientOptions{});
        ASSERT_TRUE(c.ok());
        client.emplace(std::move(c).value());
        ctx.signing_key = host.public_key_hex();
        // The loader reads a fixed environment and not that of the process, so a variable set on
        // the machine cannot change the outcome.
        ctx.env = orv::fixed_env({{kCatalogUrlEnv, host.url(kPath)}});
        // With no built-in addresses the host's address is the only one to try, and a failed load
        // cannot go on to a real server.
        ctx.builtin_urls = {};
        ctx.tuning.request_timeout = std::chrono::milliseconds(2000);
        ctx.tuning.signature_timeout = std::chrono::milliseconds(2000);
    }
    // Gives back a plain Catalog, so a failed fetch shows up here as live == false and never as an
    // error.
    Catalog load() { return run(load_catalog(*client, slot, ctx)); }

    ContentHost host;
    std::optional<orv::net::HttpClient> client;
    CatalogSlot slot;
    CatalogContext ctx;
};

}  // namespace

TEST_F(CatalogLoad, SignedCatalogLoadsWithoutHiddenGames) {
    host.publish(kPath, good_doc());
    Catalog c = load();
    // The document says false, so the flag is set by the loader from where the catalog came and is
    // not taken from the text.
    EXPECT_TRUE(c.live);
    ASSERT_EQ(c.games.size(), 1u);
    EXPECT_EQ(c.games[0].id, "alpha");
    EXPECT_EQ(c.links.website, "https://net.example");
    // The slot holds an equal, separate copy.
    auto stored = slot.get();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c);
    EXPECT_NE(&stored->games, &c.games);
    EXPECT_EQ(host.hits(kPath), 1u);
    EXPECT_EQ(host.hits(std::string(kPath) + ".sig"), 1u);
    // Hidden games are gone from the slot as well: asking for one by its id gives the same answer
    // as for an id that does not exist.
    EXPECT_EQ(find_game(slot, "secret").error().get<orv::Error::Msg>()->text, "игра secret не найдена");

    std::string reply = catalog_reply(c);
    EXPECT_TRUE(reply.starts_with(R"({"games":[{"id":"alpha","name":"N","subtitle":"","version":"2",)")) << reply;
    EXPECT_TRUE(reply.ends_with(R"("presence":{"app_id":"","image":""},"region":null,"live":true})")) << reply;
    EXPECT_NE(reply.find(R"("stage":null,"launch_at":null,"stage_label":"","stage_note":"","tag":null})"),
              std::string::npos);
    // The plain http login is passed on unchanged, since it points to the loopback address.
    EXPECT_NE(reply.find(R"("login":"http://127.0.0.1:2","portal":null,)"), std::string::npos);
}

// Whatever is wrong, be it the signature, the transfer, the content or an address in it, the
// outcome must be the same complete built-in catalog. A case publishes its document under a path
// of its own.
TEST_F(CatalogLoad, RefusedDocumentsFallBackToTheBuiltInCatalog) {
    orv::test::TestSigner stranger;
    const std::string doc = good_doc();
    std::string changed = doc;
    // Turns "alpha" into "Alpha". The text remains valid JSON of the same length, so nothing but
    // the signature can tell the difference.
    changed[changed.find("alpha")] = 'A';
    struct Case {
        const char* name;
        std::function<void(ContentHost&, const std::string& path)> publish;
    } cases[] = {
        {"signed by another key",
         [&](ContentHost& h, const std::string& p) { h.publish_with_signature(p, doc, stranger.sign_hex(doc)); }},
        {"no signature", [&](ContentHost& h, const std::string& p) { h.publish_unsigned(p, doc); }},
        {"empty signature", [&](ContentHost& h, const std::string& p) { h.publish_with_signature(p, doc, ""); }},
        {"signature 500",
         [&](ContentHost& h, const std::string& p) {
             h.publish(p, doc);
             // Set after publish, so that this route answers for the ".sig" address while the
             // document itself is still served.
             h.server().route(p + ".sig", [](const auto&) { return orv::test::text_reply(500, "boom"); });
         }},
        {"a changed byte",
         [&](ContentHost& h, const std::string& p) { h.publish_with_signature(p, changed, h.signer().sign_hex(doc)); }},
        {"document 404",
         [&](ContentHost& h, const std::string& p) {
             h.publish(p, doc);
             // Here the document fails and its signature would be available.
             h.server().route(p, [](const auto&) { return orv::test::text_reply(404, "gone"); });
         }},
        {"duplicate declared key",
         [&](ContentHost& h, const std::string& p) { h.publish(p, R"({"games":[)" + game("a", R"("version":"3")") + "]}"); }},
        {"wrong type",
         [&](ContentHost& h, const std::string& p) { h.publish(p, R"({"games":[)" + game("a", R"("hidden":"no")") + "]}"); }},
        {"integer out of range",
         [&](ContentHost& h, const std::string& p) {
             // Signed correctly, but the id is one above the largest u32, so a valid signature
             // does not excuse bad content.
             h.publish(p, R"({"games":[)" + game("a", R"("realms":[{"id":4294967296,"name":"r"}])") + "]}");
         }},
        {"http mirror of a remote host in a hidden game",
         [&](ContentHost& h, const std::string& p) {
             // The address rule covers hidden games too, although they would be dropped from the
             // result, and one https mirror does not make up for the http one beside it.
             h.publish(p, R"({"games":[)" + game("a") + "," +
                              R"({"id":"h","name":"H","version":"1","cdn":["https://ok.example","http://files.example/x"],)"
                              R"("manifest":"m","hidden":true}]})");
         }},
        {"http login of a remote host",
         [&](ContentHost& h, const std::string& p) {
             h.publish(p, R"({"games":[)" + game("a", R"("login":"http://login.example:8081")") + "]}");
         }},
        {"not json", [&](ContentHost& h, const std::string& p) { h.publish(p, "<html>"); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives paths such as "/c1/launcher/catalog.json", so a case is not answered
        // by the routes of the one before it and its request count starts at zero.
        std::string path = "/c" + std::to_string(++n) + kPath;
        c.publish(host, path);
        ctx.env = orv::fixed_env({{kCatalogUrlEnv, host.url(path)}});
        Catalog got = load();
        EXPECT_FALSE(got.live);
        EXPECT_EQ(got, builtin_catalog());
        // The fallback is stored as well, so find_game works after a failed load.
        EXPECT_EQ(*slot.get(), got);
        // One request for the document means that a refusal is not followed by another try at the
        // same address.
        EXPECT_EQ(host.hits(path), 1u);
    }
}

// These are oddities that must not cost the user the network catalog. They are published with a
// good signature, so live must be true.
TEST_F(CatalogLoad, ToleratedDocumentsAreAccepted) {
    struct Case {
        const char* name;
        std::string doc;
    } cases[] = {
        {"duplicate unknown key", R"({"extra":1,"extra":2,"games":[)" + game("a", R"("x":[],"x":{})") + "]}"},
        {"unknown stage", R"({"games":[)" + game("a", R"("stage":"Live")") + "]}"},
        {"loopback http addresses",
         R"({"games":[)" + game("a", R"("login":"http://127.0.0.1:8081")") + "," +
             R"({"id":"b","name":"B","version":"1","cdn":["http://127.0.0.1/x","http://localhost:9/y"],"manifest":"m"}]})"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/t" + std::to_string(++n) + kPath;
        host.publish(path, c.doc);
        ctx.env = orv::fixed_env({{kCatalogUrlEnv, host.url(path)}});
        Catalog got = load();
        EXPECT_TRUE(got.live);
        ASSERT_FALSE(got.games.empty());
        EXPECT_EQ(got.games[0].id, "a");
        // Holds in the three cases for two reasons: "Live" is not a known stage and reads as none,
        // and the other two documents give no stage.
        EXPECT_FALSE(got.games[0].stage.has_value());
    }
}

// A signed and well-formed catalog is still replaced when no visible game is left, either because
// the one game is hidden or because the list is empty. Nothing is merged: the links and the promo
// of the document must not show up in the result.
TEST_F(CatalogLoad, NoVisibleGamesGivesTheBuiltInCatalog) {
    for (std::string doc : {std::string(R"({"games":[)") + game("h", R"("hidden":true)") +
                                R"(],"links":{"website":"https://other.example"},"live":true})",
                            std::string(R"({"games":[],"promo":{"text":"x"}})")}) {
        host.publish(kPath, doc);
        Catalog got = load();
        EXPECT_FALSE(got.live);
        EXPECT_EQ(got, builtin_catalog());
    }
}

TEST_F(CatalogLoad, BlankSigningKeyRefusesInsteadOfSkippingTheCheck) {
    host.publish(kPath, good_doc());
    ctx.signing_key = "  ";
    // Calls the step below load_catalog, which hands out the error that load_catalog hides behind
    // the fallback.
    auto r = run(fetch_catalog_at(*client, host.url(kPath), ctx));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_message(r.error()), "ключ: не hex и не base64");
    // The signature was requested even so: the key is judged only when the check is made, after
    // both downloads.
    EXPECT_EQ(host.hits(std::string(kPath) + ".sig"), 1u);
    EXPECT_FALSE(load().live);
}

TEST_F(CatalogLoad, AddressList) {
    ContentHost second;
    second.publish(kPath, good_doc());
    // The first host answers 404, which makes the loader move on to the next address.
    host.server().route(kPath, [](const auto&) { return orv::test::text_reply(404, "no"); });
    ctx.builtin_urls = {host.url(kPath), second.url(kPath)};
    // The second host delivers the document, so its key is the one to check against.
    ctx.signing_key = second.public_key_hex();

    // Unset or blank: the built-in list in order; the first answers 404, the second delivers.
    for (auto env : {orv::fixed_env({}), orv::fixed_env({{kCatalogUrlEnv, " \t "}})}) {
        ctx.env = env;
        auto r = run(fetch_remote_catalog(*client, ctx));
        ASSERT_TRUE(r.ok()) << error_message(r.error());
        // The result names the address that delivered, which shows that the failed first one was
        // passed over.
        EXPECT_EQ(r->url, second.url(kPath));
    }
    // One request in each of the two rounds of the loop.
    EXPECT_EQ(host.hits(kPath), 2u);
    // After a failed document the signature is not asked for.
    EXPECT_EQ(host.hits(std::string(kPath) + ".sig"), 0u);

    // Set: only that address; the built-in ones are not contacted.
    ContentHost third;
    third.publish(kPath, good_doc());
    ctx.signing_key = third.public_key_hex();
    ctx.env = orv::fixed_env({{kCatalogUrlEnv, third.url(kPath)}});
    // Both logs are emptied so that the requests made above do not count in the check that
    // follows.
    host.server().clear_log();
    second.server().clear_log();
    EXPECT_TRUE(load().live);
    EXPECT_EQ(host.server().request_count() + second.server().request_count(), 0u);

    // Plain http to a remote host: refused by the policy before any request; the built-in catalog answers.
    ctx.env = orv::fixed_env({{kCatalogUrlEnv, "http://catalog.example/launcher/catalog.json"}});
    auto refused = run(fetch_remote_catalog(*client, ctx));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(error_message(refused.error()),
              "небезопасный адрес (требуется HTTPS): http://catalog.example/launcher/catalog.json");
    EXPECT_FALSE(load().live);

    // Nothing to try at all.
    ctx.env = orv::fixed_env({});
    ctx.builtin_urls = {};
    auto none = run(fetch_remote_catalog(*client, ctx));
    ASSERT_FALSE(none.ok());
    // An empty list has a message of its own, since there is no failed address whose error could
    // be passed on.
    EXPECT_EQ(error_message(none.error()), "каталог недоступен");

    // The product list is the built-in one.
    EXPECT_EQ(catalog_urls(orv::fixed_env({}), builtin_catalog_urls()), builtin_catalog_urls());
    // The leading space is kept: white space is considered only when deciding whether the variable
    // is blank, and the value is then used as it was written.
    EXPECT_EQ(catalog_urls(orv::fixed_env({{kCatalogUrlEnv, " https://x/c.json"}}), builtin_catalog_urls()),
              std::vector<std::string>{" https://x/c.json"});
    // A value that is not valid UTF-8 counts as unset, so the built-in list is used.
    EXPECT_EQ(catalog_urls(orv::fixed_env({{kCatalogUrlEnv, "https://x/\xff"}}), builtin_catalog_urls()),
              builtin_catalog_urls());
}

TEST_F(CatalogLoad, FetchSignatureFailures) {
    // Policy: the refusal names the signature address, and nothing is sent.
    auto refused = run(fetch_signature(*client, "http://files.example/addons.json"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(error_message(refused.error()), "небезопасный адрес (требуется HTTPS): http://files.example/addons.json.sig");

    host.server().route("/s404.json.sig", [](const auto&) { return orv::test::text_reply(404, "no"); });
    host.server().route("/s500.json.sig", [](const auto&) { return orv::test::text_reply(500, "no"); });
    host.server().route("/slow.json.sig", [](const auto&) {
        Reply r = orv::test::text_reply(200, "late");
        // Three seconds, far beyond the 200 ms limit that the call below passes in.
        r.delay = std::chrono::milliseconds(3000);
        return r;
    });
    host.server().route("/bytes.json.sig", [](const auto&) { return orv::test::text_reply(200, "ab\xff"); });
    for (const char* p : {"/s404.json", "/s500.json"}) {
        auto r = run(fetch_signature(*client, host.url(p)));
        ASSERT_FALSE(r.ok()) << p;
        ASSERT_TRUE(r.error().is<orv::Error::Http>()) << p;
        // An answer with a bad status carries that status in the error; a timeout is told apart by
        // its own flag, checked below.
        EXPECT_TRUE(r.error().get<orv::Error::Http>()->status.has_value()) << p;
    }
    auto slow = run(fetch_signature(*client, host.url("/slow.json"), std::chrono::milliseconds(200)));
    ASSERT_FALSE(slow.ok());
    ASSERT_TRUE(slow.error().is<orv::Error::Http>());
    EXPECT_TRUE(slow.error().get<orv::Error::Http>()->timeout);
    auto bytes = run(fetch_signature(*client, host.url("/bytes.json")));
    ASSERT_TRUE(bytes.ok());
    // The byte 0xff is not valid UTF-8 and comes back as the replacement character U+FFFD.
    // Fetching succeeds all the same, because judging the text is left to the signature check.
    EXPECT_EQ(*bytes, "ab\xEF\xBF\xBD");
}

TEST_F(CatalogLoad, SlowDocumentHitsItsLimit) {
    host.publish(kPath, good_doc());
    // Replaces the route made by publish with a late one. The lambda holds its own copy of the
    // document, since it runs later, when the request comes in.
    host.server().route(kPath, [doc = good_doc()](const auto&) {
        Reply r = orv::test::text_reply(200, doc);
        r.delay = std::chrono::milliseconds(3000);
        return r;
    });
    // Shortened so that the reply, due after 3000 ms, misses the limit and the test does not have
    // to wait out two seconds.
    ctx.tuning.request_timeout = std::chrono::milliseconds(200);
    auto r = run(fetch_catalog_at(*client, host.url(kPath), ctx));
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().is<orv::Error::Http>());
    EXPECT_TRUE(r.error().get<orv::Error::Http>()->timeout);
}

TEST_F(CatalogLoad, FindGame) {
    // Nothing has been loaded yet, and that gets another message than an unknown id.
    EXPECT_EQ(find_game(slot, "alpha").error().get<orv::Error::Msg>()->text, "каталог не загружен");
    host.publish(kPath, R"({"games":[)" + game("alpha") +
                            R"(,{"id":"alpha","name":"Second","version":"9","cdn":[],"manifest":"m"}]})");
    ASSERT_TRUE(load().live);
    auto g = find_game(slot, "alpha");
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->name, "N");  // the first of two equal ids
    EXPECT_EQ(find_game(slot, "Alpha").error().get<orv::Error::Msg>()->text, "игра Alpha не найдена");
    // Ids are compared as given, with case and spaces. The message has two spaces, one of its own
    // and one from the id.
    EXPECT_EQ(find_game(slot, " alpha").error().get<orv::Error::Msg>()->text, "игра  alpha не найдена");
}

TEST_F(CatalogLoad, WritesItsLogLines) {
    namespace fs = std::filesystem;
    orv::testing::TempDir tmp("orv-catalog-log");
    const fs::path dir = tmp.path / "logs";
    orv::log::LogOptions opts;
    opts.env = orv::fixed_env({});
    // A fixed time, 20000 days after the epoch, keeps the log independent of the day of the run.
    opts.clock = [] { return std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000)); };
    auto handle = orv::log::init_logging(dir, opts);
    ASSERT_TRUE(handle);

    host.publish(kPath, R"({"games":[)" + game("a", R"("stage":"Live")") + "," + game("h", R"("hidden":true)") + "]}");
    ASSERT_TRUE(load().live);
    // This path was never published, so the second load fails and writes the warning about the
    // bundled copy.
    ctx.env = orv::fixed_env({{kCatalogUrlEnv, host.url("/missing.json")}});
    ASSERT_FALSE(load().live);
    // Logging ends before the files are read; with the handle still alive, lines not yet written
    // out could be missed.
    handle.reset();

    std::string text;
    // Collects the text of the files in the directory, so the test does not depend on how a log
    // file is named.
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path());
        text.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(text.find(" WARN unknown stage in catalog, ignoring it stage=\"Live\"\n"), std::string::npos) << text;
    // The count is 1 although two games were published: it is taken without the hidden one.
    EXPECT_NE(text.find(" INFO catalog loaded from network url=\"" + host.url(kPath) + "\" games=1 signed=true\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" WARN catalog fetch failed, using the bundled copy error="), std::string::npos) << text;
    EXPECT_NE(text.find("404"), std::string::npos) << text;
}
