// The update check and install against HTTPS loopback servers, with installers signed by minisign.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "desktop/selfupdate.hpp"
#include "runtime/runtime.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/minisign_signer.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace orv::desktop {
namespace {

using json = nlohmann::ordered_json;
using orv::testing::TempDir;
using test::HttpServer;
using test::Reply;
using namespace std::chrono_literals;

// Runs the update check and the install against two local TLS servers that stand for the
// configured endpoints. A test sets routes for the manifest and the installer, starts the command
// on the runtime and waits for its result, while callbacks record the progress events and the
// bytes handed to the install step. The two commands walk the endpoints differently: a check stops
// at the first one that answers, even with no update, whereas an install goes on until one gives
// it an installer. The signature is verified after the download and before the install step, and a
// cancel ends only a command already waiting.
const std::string kPath = "/launcher/latest.json";

// Shared by the tests below. The callbacks made in services() add to events and installed under
// mu, since they may run on the runtime's threads; a test reads installed directly only after the
// command has returned.
class SelfUpdate : public ::testing::Test {
  protected:
    TempDir tmp{"orv-selfupdate"};
    test::MinisignSigner keys{tmp.path / "keys"};
    HttpServer a{{.tls = true}};
    HttpServer b{{.tls = true}};
    Runtime rt{2};
    // 4 + 346 = 350 bytes, the total that the progress events in the tests expect.
    const std::string installer = std::string("\x7f" "ELF", 4) + std::string(346, 'i');

    std::mutex mu;
    std::vector<json> events;
    std::vector<std::string> installed;
    std::optional<Error> install_failure;

    // Built anew for each command, with 1.0.16 as the running version, so 1.0.17 is an update and
    // 1.0.16 is not. The test CA lets the loopback certificates pass, and the short stall window
    // keeps the stall tests quick.
    SelfUpdateServices services(std::vector<std::string> endpoints) {
        SelfUpdateServices s;
        s.config = shell::UpdaterConfig{std::move(endpoints), keys.pubkey_base64(), "passive"};
        s.current_version = "1.0.16";
        s.options.ca_file = test::test_ca_file();
        s.options.stall_window = 400ms;
        s.emit_progress = [this](const json& p) {
            std::lock_guard lk(mu);
            events.push_back(p);
        };
        s.install = [this](std::string bytes) -> Result<void> {
            std::lock_guard lk(mu);
            // Recorded before the failure is returned, so installed counts attempts and not
            // successes.
            installed.push_back(std::move(bytes));
            if (install_failure) return *install_failure;
            return ok();
        };
        return s;
    }
    // Makes a manifest whose address lies under /files, while the installer is served under
    // /launcher: only the file name of that address is used, next to the endpoint's own path.
    // Entries of extra are added last and replace a field of the same name; without extra the loop
    // has nothing to do.
    static json release(const std::string& version, const HttpServer& host, std::string signature, json extra = {}) {
        json m = {{"version", version}, {"url", host.url("/files/orvellin-setup")}, {"signature", std::move(signature)}};
        for (auto& [k, v] : extra.items()) m[k] = v;
        return m;
    }
    static void serve_manifest(HttpServer& s, const json& m) {
        // The text is made now and kept by the handler, so the manifest need not outlive this
        // call. Setting the same path again replaces the earlier answer, which the tests rely on
        // from block to block.
        s.route(kPath, [body = m.dump()](const auto&) { return Reply{.status = 200, .body = body}; });
    }
    // The signature is made over installer whatever the reply holds, so a reply with other bytes
    // or an error status does not change the manifest.
    void serve_release(HttpServer& s, Reply installer_reply, const std::string& version = "1.0.17") {
        serve_manifest(s, release(version, s, keys.sign(installer)));
        s.route("/launcher/orvellin-setup", [installer_reply](const auto&) { return installer_reply; });
    }
    Result<json> check(std::vector<std::string> endpoints) {
        // Waits for the command to finish on the runtime, so a test can look at its result and at
        // the recorded events straight afterwards.
        return orv::testing::run_on(rt.executor(), check_launcher_update(services(std::move(endpoints))));
    }
    Result<json> install(std::vector<std::string> endpoints, UpdateCancel& cancel) {
        return orv::testing::run_on(rt.executor(), install_launcher_update(services(std::move(endpoints)), cancel));
    }
    // Hands out a copy taken under the lock, because a test may look while a download is still
    // adding events.
    std::vector<json> seen() {
        std::lock_guard lk(mu);
        return events;
    }
};

std::string text_of(const Result<json>& r) { return r.ok() ? r->dump() : user_message(r.error()); }

TEST_F(SelfUpdate, CheckAsksTheEndpointsInOrderUntilOneAnswers) {
    const std::string dead = "https://127.0.0.1:1" + kPath;
    // Without an update the version field repeats the running version, which is why a bare 204 and
    // a manifest for 1.0.16 give the same answer.
    const json up_to_date = {{"available", false}, {"version", "1.0.16"}, {"currentVersion", "1.0.16"},
                             {"notes", ""},        {"date", ""},          {"required", false}};
    {
        // With no endpoint at all there is no request to fail, and the command answers with a text
        // of its own.
        auto r = check({});
        EXPECT_EQ(text_of(r), "обновление недоступно");
    }
    {  // Only the address among the configured texts is asked; 204 is no update.
        a.route(kPath, [](const auto&) { return Reply{.status = 204}; });
        auto r = check({"not an address", a.url(kPath)});
        ASSERT_TRUE(r.ok()) << text_of(r);
        EXPECT_EQ(*r, up_to_date);
        EXPECT_EQ(a.request_count(), 1u);
    }
    {  // A network failure, then no update: the answer is the second's.
        // A check downloads no installer, so it accepts a manifest whose signature did not come
        // from keys.
        serve_manifest(b, release("1.0.16", b, "c2ln"));
        auto r = check({dead, b.url(kPath)});
        ASSERT_TRUE(r.ok()) << text_of(r);
        EXPECT_EQ(*r, up_to_date);
    }
    {  // The first says no update (an older release): the second, newer, is never asked.
        // The block before already asked b, so the logs are emptied for the zero count below to
        // mean this check alone.
        a.clear_log();
        b.clear_log();
        // Versions compare number by number: 1.0.2 is older than 1.0.16 because 2 is less than 16,
        // though as plain text it would sort after it.
        serve_manifest(a, release("1.0.2", a, "c2ln"));
        serve_manifest(b, release("9.0.0", b, "c2ln"));
        auto r = check({a.url(kPath), b.url(kPath)});
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE((*r)["available"].get<bool>());
        EXPECT_EQ(b.request_count(), 0u);
    }
    {  // Both fail: the second's failure is the answer; an http endpoint is refused.
        a.route(kPath, [](const auto&) { return test::text_reply(500, "boom"); });
        b.route(kPath, [](const auto&) { return test::text_reply(404, "gone"); });
        EXPECT_EQ(text_of(check({a.url(kPath), b.url(kPath)})),
                  "не удалось проверить обновления: the updater endpoint answered with status 404 Not Found");
        HttpServer plain;
        EXPECT_EQ(text_of(check({plain.url(kPath)})),
                  "не удалось проверить обновления: The configured updater endpoint must use a secure protocol like "
                  "`https`.");
        // The refusal comes before any connection, so the plain server has seen no request.
        EXPECT_EQ(plain.request_count(), 0u);
    }
}

TEST_F(SelfUpdate, CheckReportsTheReleaseAsTheManifestGivesIt) {
    struct Case {
        json extra;
        json expected_tail;  // notes, date, required
    };
    // Only the JSON value true makes a release required; the text "true" and the number 1 do not.
    // The date keeps its own offset and is written anew: 09:05:00Z becomes 9:05:00.0 +00:00:00,
    // and 15.250 seconds become 15.25. A missing note or date gives an empty text.
    const std::vector<Case> cases = {
        {{{"required", true}, {"notes", "Исправления"}, {"pub_date", "2025-06-01T09:05:00Z"}},
         {"Исправления", "2025-06-01 9:05:00.0 +00:00:00", true}},
        {{{"required", "true"}, {"pub_date", "2025-06-01T21:30:15.250+03:00"}}, {"", "2025-06-01 21:30:15.25 +03:00:00", false}},
        {{{"required", 1}}, {"", "", false}},
        {json::object(), {"", "", false}},
    };
    for (const auto& c : cases) {
        // This pre-release still counts as an update, since 1.1.0-rc.2 is above 1.0.16 in its
        // second number.
        serve_manifest(a, release("1.1.0-rc.2", a, "c2ln", c.extra));
        auto r = check({a.url(kPath)});
        ASSERT_TRUE(r.ok()) << text_of(r);
        const json expected = {{"available", true},          {"version", "1.1.0-rc.2"},
                               {"currentVersion", "1.0.16"}, {"notes", c.expected_tail[0]},
                               {"date", c.expected_tail[1]}, {"required", c.expected_tail[2]}};
        EXPECT_EQ(*r, expected) << c.extra;
    }
    // With no update, `required` stays false whatever the manifest says.
    serve_manifest(a, release("1.0.16", a, "c2ln", {{"required", true}}));
    EXPECT_EQ(check({a.url(kPath)})->at("required"), false);
}

TEST_F(SelfUpdate, CheckLogsItsOutcome) {
    // Has to exist before the first check, or that outcome would be missing from the captured
    // text.
    test::LogCapture logs(tmp.path / "logs");
    (void)check({});
    serve_manifest(a, release("1.0.16", a, "c2ln"));
    (void)check({a.url(kPath)});
    serve_manifest(a, release("1.0.17", a, "c2ln"));
    (void)check({a.url(kPath)});
    const std::string text = logs.text();
    EXPECT_NE(text.find("launcher update check failed"), std::string::npos) << text;
    EXPECT_NE(text.find("launcher is up to date"), std::string::npos) << text;
    EXPECT_NE(text.find("launcher update available"), std::string::npos) << text;
    EXPECT_NE(text.find("1.0.17"), std::string::npos) << text;
}

TEST_F(SelfUpdate, InstallReportsEveryChunkThenTheEndAndHandsOverTheVerifiedBytes) {
    UpdateCancel cancel;
    // The manifest names another host and a query: the installer comes from the endpoint's folder.
    serve_manifest(a, {{"version", "1.0.17"},
                       {"url", "https://elsewhere.invalid/x/orvellin-setup?t=1"},
                       {"signature", keys.sign(installer, {.legacy = true})}});
    a.route("/launcher/orvellin-setup", [this](const auto&) {
        // The body leaves in pieces of 100 and 200 bytes and the 50 that remain. The gap of 150 ms
        // keeps them apart as separate chunks and stays below the 400 ms stall window.
        return Reply{.status = 200, .body = installer, .pieces = {100, 200}, .piece_gap = 150ms};
    });
    auto r = install({a.url(kPath)}, cancel);
    ASSERT_TRUE(r.ok()) << text_of(r);
    EXPECT_TRUE(r->is_null());
    // The count is cumulative: 100, then 100 + 200 = 300, then 350. The closing event is a marker
    // and not a sum, with downloaded back at 0 and no total.
    EXPECT_EQ(seen(), (std::vector<json>{{{"downloaded", 100}, {"total", 350}, {"done", false}},
                                         {{"downloaded", 300}, {"total", 350}, {"done", false}},
                                         {{"downloaded", 350}, {"total", 350}, {"done", false}},
                                         {{"downloaded", 0}, {"total", nullptr}, {"done", true}}}));
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0], installer);
    // The accept header is the updater's, and so is the user agent.
    auto rq = a.requests().back();
    EXPECT_EQ(rq.path, "/launcher/orvellin-setup");
    EXPECT_EQ(rq.header("Accept"), std::optional<std::string>("application/octet-stream"));
    // A search for the name that may match only at position 0, so the header has to begin with it.
    EXPECT_EQ(rq.header("User-Agent")->rfind("orvellin-updater/", 0), 0u);
}

TEST_F(SelfUpdate, InstallGoesOnToTheNextEndpointAfterAFailureAndAnswersTheLast) {
    test::LogCapture logs(tmp.path / "logs");
    UpdateCancel cancel;
    {  // No Content-Length: total null; the first endpoint's 404 is logged only.
        serve_release(a, test::text_reply(404, "no"));
        serve_release(b, Reply{.status = 200, .body = installer, .no_length = true});
        auto r = install({a.url(kPath), b.url(kPath)}, cancel);
        ASSERT_TRUE(r.ok()) << text_of(r);
        auto ev = seen();
        ASSERT_GE(ev.size(), 2u);
        // The last event is left out because its total is null in any case; the ones before it
        // show that an unknown length is reported as null and not as 0.
        for (std::size_t i = 0; i + 1 < ev.size(); ++i) EXPECT_TRUE(ev[i]["total"].is_null()) << ev[i];
        EXPECT_EQ(logs.count("launcher update did not download"), 1u);
        EXPECT_NE(logs.text().find("Download request failed with status: 404 Not Found"), std::string::npos);
    }
    {  // First has no newer release, the second has: the install proceeds from the second.
        installed.clear();
        // Here the install moves on to b, while a check with the same answers would have stopped
        // at a with no update.
        serve_manifest(a, release("1.0.16", a, "c2ln"));
        serve_release(b, Reply{.status = 200, .body = installer});
        ASSERT_TRUE(install({a.url(kPath), b.url(kPath)}, cancel).ok());
        EXPECT_EQ(installed.size(), 1u);
    }
    {  // A silent server stalls; the other direction of the answer is the last endpoint's.
        // a stalls after 10 bytes and b has nothing newer. The command reports b's answer, as the
        // last endpoint decides; a's stall is not what the user reads.
        serve_release(a, Reply{.status = 200, .body = installer, .stall_after = 10});
        serve_manifest(b, release("1.0.16", b, "c2ln"));
        EXPECT_EQ(text_of(install({a.url(kPath), b.url(kPath)}, cancel)), "обновлений нет");
        // The stall window also covers the wait for an answer that never starts, not only a body
        // that stops halfway.
        serve_release(b, Reply{.status = 200, .body = installer, .never_answer = true});
        EXPECT_EQ(text_of(install({b.url(kPath)}, cancel)), "загрузка обновления остановилась");
    }
    {  // A slow steady body over several windows completes.
        installed.clear();
        // Bytes keep arriving, so the window must start again with progress. Used as a limit on
        // the whole download, it would cut this one off.
        serve_release(a, Reply{.status = 200, .body = installer, .throttle_bps = 200});
        ASSERT_TRUE(install({a.url(kPath)}, cancel).ok());
        EXPECT_EQ(installed.size(), 1u);
    }
    {  // A failed start ends the command; the next endpoint is not tried.
        installed.clear();
        // Stays set for the rest of the test, so no successful install can follow this block.
        install_failure = Error::msg("запуск /tmp/x: Permission denied");
        serve_release(a, Reply{.status = 200, .body = installer});
        serve_release(b, Reply{.status = 200, .body = installer});
        EXPECT_EQ(text_of(install({a.url(kPath), b.url(kPath)}, cancel)),
                  "не удалось установить обновление: запуск /tmp/x: Permission denied");
        // One attempt in all: b offers the same good installer but is not tried once a's has been
        // handed over.
        EXPECT_EQ(installed.size(), 1u);
    }
    // Three commands above end in an error: no update at the last endpoint, the stall, and the
    // failed start.
    EXPECT_GE(logs.count("launcher update failed"), 3u);
}

TEST_F(SelfUpdate, InstallRefusesWhatItCannotVerifyAfterTheDownload) {
    UpdateCancel cancel;
    test::MinisignSigner stranger(tmp.path / "stranger");
    struct Case {
        std::string name;
        std::string body;
        std::string signature;
        std::string text;
    };
    // The cut at 40 characters leaves whole base64 groups of four, so the refusal is about the
    // form of the signature and not about its encoding. The tampered body is one byte longer than
    // the one that was signed.
    const std::vector<Case> cases = {
        {"tampered", installer + "!", keys.sign(installer), "does not match its signature"},
        {"another key", installer, stranger.sign(installer), "another key"},
        {"cut signature", installer, keys.sign(installer).substr(0, 40), "not a minisign signature"},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that the closing event checked below cannot be left over from
        // the case before.
        events.clear();
        serve_manifest(a, {{"version", "1.0.17"}, {"url", a.url("/launcher/orvellin-setup")}, {"signature", c.signature}});
        a.route("/launcher/orvellin-setup", [body = c.body](const auto&) { return Reply{.status = 200, .body = body}; });
        auto r = install({a.url(kPath)}, cancel);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(user_message(r.error()).rfind("не удалось скачать обновление: ", 0), 0u) << c.name;
        EXPECT_NE(user_message(r.error()).find(c.text), std::string::npos) << c.name << ": " << user_message(r.error());
        // Every chunk and the final event came before the refusal.
        ASSERT_FALSE(seen().empty());
        EXPECT_EQ(seen().back(), (json{{"downloaded", 0}, {"total", nullptr}, {"done", true}})) << c.name;
    }
    // None of the three cases reached the install step, although each was downloaded to the end.
    EXPECT_TRUE(installed.empty());
}

TEST_F(SelfUpdate, ACancelEndsOnlyTheInstallThatRuns) {
    test::LogCapture logs(tmp.path / "logs");
    UpdateCancel cancel;
    // A cancel wakes only a command that is waiting at that moment. If it were remembered, the
    // install right below would end as cancelled.
    cancel.notify_all();  // before: stored nowhere
    serve_release(a, Reply{.status = 200, .body = installer});
    ASSERT_TRUE(install({a.url(kPath)}, cancel).ok());

    // Cancels from a second thread, since the install blocks this one. ready is copied because the
    // parameter is gone once the lambda returns, and the short sleep lets the command settle into
    // its wait, as a cancel sent too early would be lost. The caller has to join the thread before
    // its block ends.
    auto cancel_when = [&](std::function<bool()> ready) {
        return std::thread([&, ready] {
            test::wait_until(ready);
            std::this_thread::sleep_for(50ms);
            cancel.notify_all();
        });
    };
    {  // During the check: the text, and no event.
        events.clear();
        // The delay of 5 s holds the command in its check until the cancel arrives; there has been
        // no download, so no event may appear.
        a.route(kPath, [](const auto&) { return Reply{.status = 200, .body = "{}", .delay = 5s}; });
        auto t = cancel_when([&] { return a.in_flight() > 0; });
        EXPECT_EQ(text_of(install({a.url(kPath)}, cancel)), "загрузка отменена");
        t.join();
        EXPECT_TRUE(seen().empty());
    }
    {  // Mid-download: no event after it, ERROR, no WARN.
        events.clear();
        // The server falls silent after 100 bytes. The cancel comes about 50 ms after the first
        // event, well within the 400 ms window, so the answer is the cancel text and not the one
        // for a stall.
        serve_release(a, Reply{.status = 200, .body = installer, .stall_after = 100});
        auto t = cancel_when([&] { return !seen().empty(); });
        EXPECT_EQ(text_of(install({a.url(kPath)}, cancel)), "загрузка отменена");
        t.join();
        const auto at_cancel = seen();
        std::this_thread::sleep_for(600ms);  // longer than a stall window
        EXPECT_EQ(seen(), at_cancel);
        // Just the one chunk: a cancelled download does not send the closing event either.
        EXPECT_EQ(at_cancel, (std::vector<json>{{{"downloaded", 100}, {"total", 350}, {"done", false}}}));
    }
    // A cancel is not held against the endpoint, so the warning for a failed download is missing,
    // yet each of the two cancelled commands logs its own failure.
    EXPECT_EQ(logs.count("launcher update did not download"), 0u) << logs.text();
    EXPECT_EQ(logs.count("launcher update failed"), 2u);
}

}  // namespace
}  // namespace orv::desktop
