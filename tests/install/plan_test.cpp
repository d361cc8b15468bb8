// The job's body against loopback mirrors and the loopback content network: the job task runs it as the
// launcher does, from start_job to "download://finished".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/env.hpp"
#include "install/plan.hpp"
#include "install/events.hpp"
#include "runtime/runtime.hpp"
#include "support/content_network.hpp"
#include "support/mirror_hosts.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace orv::install {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::MirrorFile;
using test::MirrorHosts;

// The bytes depend on position and seed, so a test can build the same content again. The shift
// adds one every 512 bytes and makes neighbouring stretches differ: with seed 1, index 0 gives 7
// and index 512 gives 8, as 512 * 31 is a multiple of 256.
std::string pattern(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 9)) & 0xff);
    return s;
}

// Gives the same answer for any path, so the space check depends on the test and not on the disk
// it runs on. An empty optional stands for a volume that gives no figure.
class FixedVolumes : public platform::VolumeProbe {
public:
    std::optional<platform::VolumeSpace> space;
    std::optional<platform::VolumeSpace> free_space(const fs::path&) const override { return space; }
};

// Caps the wait at a minute, so a job that hangs ends the test with an answer instead of blocking
// the whole run.
struct Events : orv::testing::EventLog {
    json wait_finished() { return EventLog::wait_finished(60s); }
};

// A game on the two mirrors: an executable, a file in pieces, small files and an archive.
std::vector<MirrorFile> game_files() {
    // Tests pick these by index, so the order matters: 0 is the executable, 1 the file in pieces,
    // 2 the small text, 4 the archive. The 900'000 bytes in pieces of 131072 make seven, the last
    // of them 113568 long. The empty file covers a target with no bytes to fetch.
    return {{"bin/Game.exe", pattern(40'000, 1)},
            {"Data/big.bin", pattern(900'000, 2), false, 128 * 1024},
            {"Data/small.txt", pattern(3'000, 3)},
            {"Data/empty.dat", ""},
            {"Data/pack.zip", test::make_zip({{"inner/readme.txt", pattern(200'000, 4), 8}, {"inner/b.txt", "b", 0}}), true}};
}

// Each test gets its own folders, mirrors, catalog and event log. A test arranges what the mirrors
// serve, calls run_job, then judges by three things: the events, the requests the mirrors logged,
// and what is on disk.
class Plan : public ::testing::Test {
protected:
    Plan() {
        states.dir = tmp.path / "state";
        fs::create_directories(states.dir);
        settings.value.keep_awake = false;
        game.id = "duskfall";
        game.version = "1.0";
        game.cdn = {mirrors.base(0), mirrors.base(1)};
        game.manifest = MirrorHosts::kManifest;
        // The letter case differs from the manifest's bin/Game.exe, so putting the executable last
        // works only if the two names are matched without regard to case.
        game.executable = {"", "bin/game.exe"};
        set_game(game);
        // 2^40 bytes free is far more than these games need; the test for a small disk replaces
        // the value before it starts its job.
        disks.space = platform::VolumeSpace{"/", 1ull << 40, 1ull << 40};
    }

    // The slot is given a new catalog built from a copy of the game. Changing the member game
    // afterwards does not reach the jobs until this is called again.
    void set_game(const catalog::Game& g) {
        catalog::Catalog c;
        c.games.push_back(g);
        slot.replace(std::make_shared<const catalog::Catalog>(c));
    }

    // Built anew for each job or fetch, so a test must change the members it reads, such as
    // patch_base, before starting one. The empty environment keeps the region from following the
    // machine's locale.
    std::shared_ptr<PlanServices> plan_services() {
        auto p = std::make_shared<PlanServices>(PlanServices{
            client, slot, states, rt.blocking_pool(), [this](const std::string& e, const json& j) { events.add(e, j); },
            mirrors.public_key_hex(), [](std::uint64_t n) { return net::build_http_client(n); }, disks, fixed_env({})});
        // Short waits keep the tests quick. Two tests lean on these numbers: the stalled manifests
        // have to give up after 500 ms, and the failure test sleeps for three checkpoint intervals
        // of 100 ms.
        p->download.backoff_base = 5ms;
        p->download.checkpoint_interval = 100ms;
        p->tuning.manifest_limit = 500ms;
        p->tact.patch_base = patch_base;
        return p;
    }

    JobServices services() {
        return JobServices{states, jobs, settings, tmp.path / "settings.json", slot, rt.executor(),
                           [this](const std::string& e, const json& p) { events.add(e, p); },
                           make_job_body(plan_services()), nullptr, 5ms};
    }

    // Starts a job and waits for its end; gives "download://finished".
    json run_job(JobMode mode, std::function<void()> while_running = {}) {
        // The log must be emptied before the start, or the wait at the end could return the
        // previous job's finish.
        events.clear();
        auto r = testing::run_on(rt.executor(), start_job(services(), StartArgs{"duskfall", mode, root}));
        EXPECT_TRUE(r.ok()) << error_text(r.error());
        // start_job returns while the job still runs, so this callback can pause or cancel it. A
        // failed ASSERT inside it leaves just the callback; the wait for the end still follows.
        if (while_running) while_running();
        return events.wait_finished();
    }

    std::vector<std::string> file_requests(int mirror) {
        std::vector<std::string> out;
        for (auto& p : mirrors.paths(mirror))
            if (!p.starts_with(MirrorHosts::kManifest)) out.push_back(p);
        return out;
    }

    // Goes straight to fetch_manifest, without a job, so a test sees the raw error and not the
    // short text a job gives the player.
    Result<std::vector<ManifestEntry>> fetch(const std::vector<std::string>& list) {
        auto s = plan_services();
        return testing::run_on(rt.executor(), fetch_manifest(*s, game, list));
    }

    testing::TempDir tmp{"orv-plan"};
    fs::path root = tmp.path / "games" / "duskfall";
    Runtime rt{4};
    net::HttpClient client = net::build_http_client(net::ClientOptions{}).value();
    MirrorHosts mirrors;
    InstallStateStore states;
    JobsMap jobs;
    SharedSettings settings;
    catalog::CatalogSlot slot;
    catalog::Game game;
    FixedVolumes disks;
    // A loopback address, so a test that does not set up its own content network cannot reach an
    // outside host.
    std::string patch_base = "http://127.0.0.1:1";
    Events events;
};

// An archive counts with its packed size, as in the manifest, and not with the size of what is
// unpacked from it.
std::uint64_t total_size(const std::vector<MirrorFile>& files) {
    std::uint64_t n = 0;
    for (const auto& f : files) n += f.data.size();
    return n;
}

bool holds_partial(const fs::path& root) {
    // Searching for the suffix anywhere in the path finds the sidecars with .idx behind it as well
    // as the partials.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().string().find(".orvpart") != std::string::npos) return true;
    return false;
}

TEST_F(Plan, InstallThenUpdateTrustsStampsAndRepairHashesEverything) {
    const auto files = game_files();
    mirrors.publish(files, 0);

    auto fin = run_job(JobMode::Install);
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_EQ(fin["message"], "");
    EXPECT_EQ(fin["bytes"], total_size(files));
    auto plan = events.of("download://plan");
    ASSERT_EQ(plan.size(), 1u);
    // Nothing is on disk yet, so the amount to fetch equals the total and there is nothing to
    // resume.
    EXPECT_EQ(plan[0], (json{{"gameId", "duskfall"}, {"total_files", 5}, {"total_bytes", total_size(files)},
                             {"fetch_files", 5}, {"fetch_bytes", total_size(files)}, {"resume_bytes", 0},
                             {"up_to_date", false}}));
    // The executable comes after every other file.
    auto asked = file_requests(0);
    ASSERT_FALSE(asked.empty());
    // Being last in the log is not enough on its own; the count below also rules out an earlier
    // request for the same file.
    EXPECT_EQ(asked.back(), "bin/Game.exe");
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "bin/Game.exe"), 1);
    EXPECT_TRUE(file_requests(1).empty()) << "the second mirror is only for failures";

    EXPECT_EQ(testing::slurp(root / "Data/big.bin"), files[1].data);
    // The archive's contents land beside it, under Data, and the archive itself is then removed.
    EXPECT_EQ(testing::slurp(root / "Data/inner/readme.txt"), pattern(200'000, 4));
    EXPECT_FALSE(fs::exists(root / "Data/pack.zip"));
    EXPECT_FALSE(holds_partial(root));
    auto st = load_install_state(states, "duskfall");
    EXPECT_TRUE(st.installed);
    EXPECT_EQ(st.version, "1.0");
    // The archive still has a stamp among the five although it is gone from disk; without it the
    // next update could not tell that its contents are in place.
    EXPECT_EQ(st.files.size(), 5u);
    // The archive and the files unpacked from it are not listed as created. The archive is
    // remembered by its own digest in the set below.
    EXPECT_EQ(st.created, (std::unordered_set<std::string>{"bin/Game.exe", "Data/big.bin", "Data/small.txt", "Data/empty.dat"}));
    EXPECT_EQ(st.extracted, (std::unordered_set<std::string>{test::sha256_hex(files[4].data)}));
    // Every progress event stays within its totals and none says "paused".
    for (const auto& p : events.of("download://progress")) {
        EXPECT_LE(p["percent"].get<double>(), 100.0);
        EXPECT_LE(p["done_bytes"], p["total_bytes"].get<std::uint64_t>() == 0 ? 1 : p["total_bytes"].get<std::uint64_t>());
        EXPECT_LE(p["done_files"], p["total_files"]);
        EXPECT_NE(p["phase"], "paused");
    }
    EXPECT_EQ(events.of("download://progress").back()["phase"], "done");

    // Update with nothing changed: the manifest and its signature, nothing else.
    mirrors.clear_logs();
    fin = run_job(JobMode::Update);
    EXPECT_EQ(fin["ok"], true) << fin;
    // The full log is compared here, not file_requests, to show that an update still fetches and
    // checks the signed manifest.
    EXPECT_EQ(mirrors.paths(0), (std::vector<std::string>{"manifest.json", "manifest.json.sig"}));
    EXPECT_EQ(events.of("download://plan").at(0)["up_to_date"], true);

    // A byte flipped with size and time kept: an update trusts the stamp, a repair fetches that file alone.
    const fs::path small = root / "Data/small.txt";
    const auto when = fs::last_write_time(small);
    {
        // The block closes the stream, which flushes it, before the old time is put back. A flush
        // after that would move the time again and spoil the stamp.
        std::fstream f(small, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        // The byte really changes: position 100 with seed 3 holds (3100 + 21) & 0xff = 49, which
        // is 0x31 and not 0x7f.
        f.put('\x7f');
    }
    fs::last_write_time(small, when);
    mirrors.clear_logs();
    EXPECT_EQ(run_job(JobMode::Update)["ok"], true);
    EXPECT_TRUE(file_requests(0).empty());
    fin = run_job(JobMode::Repair);
    EXPECT_EQ(fin["ok"], true) << fin;
    // The log is not cleared between the two jobs. It can show the repair's request alone because
    // the update just before it asked for no file.
    EXPECT_EQ(file_requests(0), (std::vector<std::string>{"Data/small.txt"}));
    // The count covers what this job fetched, 3'000 bytes, and not the files that passed the hash
    // check.
    EXPECT_EQ(fin["bytes"], files[2].data.size());
    EXPECT_EQ(testing::slurp(small), files[2].data);
    EXPECT_EQ(load_install_state(states, "duskfall").created.size(), 4u) << "an existing file is not the launcher's";
}

TEST_F(Plan, ManifestFailuresAndTheMirrorsTheyMove) {
    const std::string good = MirrorHosts::manifest_of(game_files());
    // A well-formed signature of the very same text, but made with another key, so only the check
    // against the expected key can refuse it.
    const std::string other_sig = test::TestSigner(9).sign_hex(good) + "\n";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string text;  // empty: success from mirror 1
        std::vector<std::string> asked0, asked1;
    };
    // The status is captured by value because the handler runs long after this call has returned.
    auto serve = [&](int m, int status) {
        mirrors.route(m, MirrorHosts::kManifest, [status](const test::ServerRequest&) { return test::text_reply(status, "x"); });
    };
    // The cases share both mirrors and run in order, so each one sets the manifest reply of both.
    // The signature is asked for only once a manifest body has come. When all mirrors fail, the
    // error of the last one tried is kept: 500 then 404 gives 404. A signed but empty list is
    // final, and the second mirror is not asked.
    const std::vector<Case> cases = {
        {"404 then good", [&] { serve(0, 404); mirrors.publish_manifest(1, good); }, "",
         {"manifest.json"}, {"manifest.json", "manifest.json.sig"}},
        {"bad signature then good",
         [&] { mirrors.publish_manifest_signed_as(0, good, other_sig); mirrors.publish_manifest(1, good); }, "",
         {"manifest.json", "manifest.json.sig"}, {"manifest.json", "manifest.json.sig"}},
        {"all bad: the last error", [&] { serve(0, 500); serve(1, 404); },
         "404", {"manifest.json"}, {"manifest.json"}},
        {"blank signature", [&] { mirrors.publish_manifest_signed_as(0, good, " \n"); mirrors.publish_manifest_signed_as(1, good, ""); },
         "манифест не подписан", {"manifest.json", "manifest.json.sig"}, {"manifest.json", "manifest.json.sig"}},
        {"not a manifest", [&] { mirrors.publish_manifest(0, "<html></html>"); serve(1, 503); },
         "503", {"manifest.json", "manifest.json.sig"}, {"manifest.json"}},
        {"empty list: no further mirror", [&] { mirrors.publish_manifest(0, "[]"); mirrors.publish_manifest(1, good); },
         "манифест пуст", {"manifest.json", "manifest.json.sig"}, {}},
        {"stalled head",
         [&] {
             // One mirror never answers, the other starts a good reply and stops. Both have to end
             // with the same error, so the limit must cover the body as well as the wait for the
             // head.
             mirrors.route(0, MirrorHosts::kManifest, [](const test::ServerRequest&) { return test::Reply{.never_answer = true}; });
             mirrors.route(1, MirrorHosts::kManifest, [&](const test::ServerRequest&) {
                 test::Reply r = test::text_reply(200, good);
                 r.stall_after = 10;
                 return r;
             });
         },
         "сервер перестал отвечать", {"manifest.json"}, {"manifest.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Cleared after arranging and right before the fetch, so the two lists hold this case's
        // requests and no others.
        mirrors.clear_logs();
        auto got = fetch(game.cdn);
        if (c.text.empty()) {
            ASSERT_TRUE(got.ok()) << error_text(got.error());
            EXPECT_EQ(got->size(), 5u);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_NE(error_text(got.error()).find(c.text), std::string::npos) << error_text(got.error());
        }
        EXPECT_EQ(mirrors.paths(0), c.asked0);
        EXPECT_EQ(mirrors.paths(1), c.asked1);
    }
    // With no mirrors there is no last error to hand on, so the fetch needs a text of its own.
    auto none = fetch({});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(user_message(none.error()), "не удалось получить манифест");

    // Through a job: the short text reaches the player, nothing else is touched.
    serve(0, 404);
    serve(1, 404);
    // The same kind of failure that shows "404" in the table reaches the player as a plain
    // sentence. No plan is sent, since it is worked out from the manifest.
    auto fin = run_job(JobMode::Install);
    EXPECT_EQ(fin["ok"], false);
    EXPECT_EQ(fin["cancelled"], false);
    EXPECT_EQ(fin["message"], "Сервер отклонил запрос. Попробуйте позже.");
    EXPECT_TRUE(events.of("download://plan").empty());
    EXPECT_EQ(events.of("download://progress").back()["phase"], "failed");
}

TEST(PlanMirrors, RegionOrderAndManifestAddress) {
    catalog::Game g;
    g.cdn = {"https://a", "https://c", "https://a"};
    // For RU the region's list goes first and then the general mirrors it lacks: b, a, then c. The
    // key "de" does not match region DE, as letter case counts, and an empty list counts as none;
    // both fall back to the general list unchanged, its duplicate included.
    g.cdn_by_region = {{"RU", {"https://b", "https://a"}}, {"de", {"https://d"}}, {"FR", {}}};
    struct Case {
        std::optional<std::string> region;
        std::vector<std::string> want;
    };
    for (const auto& c : std::vector<Case>{{"RU", {"https://b", "https://a", "https://c"}},
                                           {"DE", g.cdn},
                                           {"FR", g.cdn},
                                           {std::nullopt, g.cdn}})
        EXPECT_EQ(select_mirrors(g, c.region), c.want) << c.region.value_or("none");

    for (const auto& [mirror, manifest, want] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"https://m/base//", "//files/manifest.json", "https://m/base/files/manifest.json"},
             {"https://m", "manifest.json", "https://m/manifest.json"},
             {"https://m/", "https://other/x.json", "https://other/x.json"},
             {"https://m", "http://127.0.0.1/x.json", "http://127.0.0.1/x.json"},
             {"https://m", "https/manifest.json", "https://m/https/manifest.json"},
             {"https://m", "httpsx://y", "https://m/httpsx://y"}})
        EXPECT_EQ(manifest_address(mirror, manifest), want) << mirror << " " << manifest;

    catalog::CatalogSlot slot;
    EXPECT_EQ(job_region(slot, fixed_env({{"LANG", "pt_BR.UTF-8"}})), "BR") << "no catalog: the user's region";
    catalog::Catalog c;
    c.region = "ru";
    slot.replace(std::make_shared<const catalog::Catalog>(c));
    // The catalog's region wins over the locale and is put in capitals.
    EXPECT_EQ(job_region(slot, fixed_env({{"LANG", "pt_BR.UTF-8"}})), "RU");
    // Three letters are not taken as a region, and the locale C names none, so no region is left.
    c.region = "RUS";
    slot.replace(std::make_shared<const catalog::Catalog>(c));
    EXPECT_EQ(job_region(slot, fixed_env({{"LANG", "C"}})), std::nullopt);

    // The setting is held between 1 and 64, so a zero cannot leave a job without a connection.
    EXPECT_EQ(job_connections(0), 1u);
    EXPECT_EQ(job_connections(100), 64u);
    EXPECT_EQ(job_connections(7), 7u);
    // Zero stays zero, and other values are multiplied by 1024. 2^54 * 1024 would be 2^64, which
    // wraps to 0, so the result stops at the largest 64-bit value instead.
    EXPECT_EQ(job_speed_limit(0), 0u);
    EXPECT_EQ(job_speed_limit(1), 1024u);
    EXPECT_EQ(job_speed_limit(1ull << 54), ~0ull);
}

TEST_F(Plan, ASmallDiskRefusesBeforeAnyFileIsAsked) {
    mirrors.publish(game_files(), 0);
    // The game's files come to little more than a megabyte, so the need of about 0.3 in the
    // message is nearly all reserve added on top of them. That reserve is what 200'000'000 free
    // bytes fail to cover.
    disks.space = platform::VolumeSpace{"/mnt/small", 1'000'000'000, 200'000'000};
    auto fin = run_job(JobMode::Install);
    EXPECT_EQ(fin["ok"], false);
    EXPECT_EQ(fin["message"], "Недостаточно места на диске: нужно ~0.3 ГБ, свободно 0.2 ГБ");
    EXPECT_TRUE(file_requests(0).empty());
    // The plan is still announced once; the refusal comes after it and before the first file
    // request.
    EXPECT_EQ(events.of("download://plan").size(), 1u);
    EXPECT_TRUE(load_install_state(states, "duskfall").created.empty());
}

TEST_F(Plan, OneConnectionStillPutsTheExecutableLast) {
    auto files = game_files();
    for (int i = 0; i < 4; ++i) files.push_back({"Data/f" + std::to_string(i) + ".bin", pattern(50'000 + i, 10 + i)});
    mirrors.publish(files, 0);
    // A setting of 0 is raised to one connection, which the peak on the server below confirms. The
    // files then go strictly one after another, so the order of the queue alone decides which is
    // last.
    settings.value.max_connections = 0;
    auto fin = run_job(JobMode::Install);
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_EQ(mirrors.host(0).server().peak_concurrency(), 1u);
    EXPECT_EQ(file_requests(0).back(), "bin/Game.exe");
}

TEST_F(Plan, ACorruptFileNamesItselfAndWhatFinishedIsTrusted) {
    auto files = game_files();
    mirrors.publish(files, 0);
    std::string bad = files[0].data;
    // One flipped bit keeps the length, so the digest is the only thing that can tell. The
    // manifest was published before and still names the digest of the good bytes.
    bad[7] ^= 1;
    mirrors.serve_file(0, "bin/Game.exe", bad);
    auto fin = run_job(JobMode::Install);
    EXPECT_EQ(fin["ok"], false);
    // The path shows twice because the job puts it in front of an error text that already names
    // the file.
    EXPECT_EQ(fin["message"], "bin/Game.exe: контрольная сумма не совпала для bin/Game.exe");
    EXPECT_EQ(load_install_state(states, "duskfall").files.size(), 4u) << "the other files were stamped";

    mirrors.serve_file(0, "bin/Game.exe", files[0].data);
    mirrors.clear_logs();
    fin = run_job(JobMode::Update);
    EXPECT_EQ(fin["ok"], true) << fin;
    // The four stamps saved by the failed job are enough for an update to skip those files.
    EXPECT_EQ(file_requests(0), (std::vector<std::string>{"bin/Game.exe"}));
}

TEST_F(Plan, CancelKeepsThePartialAndTheNextJobResumesIt) {
    const std::vector<MirrorFile> files = {{"Data/big.bin", pattern(4'000'000, 5)}};
    mirrors.publish(files, 0);
    mirrors.serve_file(0, "Data/big.bin", files[0].data, 400'000);
    auto fin = run_job(JobMode::Install, [&] {
        // Waiting for more than 300'000 of the 4'000'000 bytes puts the cancel in the middle of
        // the file. The lookup can come back empty, so it is tested before the counter is read.
        ASSERT_TRUE(test::wait_until([&] {
            auto job = jobs.find("duskfall");
            return job && job->progress->done_bytes.load() > 300'000;
        }, 30s));
        jobs.find("duskfall")->cancel();
    });
    EXPECT_EQ(fin["message"], "Отменено");
    EXPECT_EQ(fin["cancelled"], true);
    EXPECT_TRUE(fs::exists(root / "Data/big.bin.orvpart"));
    // The entry has left the map by the time the finish is seen, so the next job for this game can
    // start at once.
    EXPECT_EQ(jobs.size(), 0u);

    mirrors.serve_file(0, "Data/big.bin", files[0].data);
    fin = run_job(JobMode::Install);
    EXPECT_EQ(fin["ok"], true) << fin;
    // The plan reports what the partial already holds, and the finish counts just the new bytes,
    // so it stays below the full size. The comparison of the file then shows that old and new
    // parts fit together.
    EXPECT_GT(events.of("download://plan").at(0)["resume_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_LT(fin["bytes"].get<std::uint64_t>(), files[0].data.size());
    EXPECT_EQ(testing::slurp(root / "Data/big.bin"), files[0].data);
}

TEST_F(Plan, PauseHoldsTheBytesAndResumeFinishesIntact) {
    const std::vector<MirrorFile> files = {{"Data/big.bin", pattern(3'000'000, 6)}};
    mirrors.publish(files, 0);
    mirrors.serve_file(0, "Data/big.bin", files[0].data, 600'000);
    // Paused ticks in a row without a byte, up to the last one; and whether that one has no remaining time.
    auto paused_run = [&](std::size_t from) {
        // The job adds events from other threads, so the log may be read only under its mutex. The
        // lock ends with each call, which lets new ticks arrive between polls.
        std::lock_guard lk(events.mu);
        std::size_t run = 0;
        std::uint64_t net = 0;
        bool no_eta = false;
        for (std::size_t i = from; i < events.all.size(); ++i) {
            const auto& [name, p] = events.all[i];
            if (name != "download://progress" || p["paused"] != true) continue;
            // Counts equal values in a row: net_bytes of 500, 500, 500 gives 1, 2, 3, and a
            // following 700 sets it back to 1. Bytes that arrive just after the pause therefore
            // restart the count.
            run = p["net_bytes"] == net ? run + 1 : 1;
            net = p["net_bytes"];
            no_eta = p["eta_secs"].is_null();
        }
        return std::pair{run, no_eta};
    };
    auto fin = run_job(JobMode::Install, [&] {
        ASSERT_TRUE(test::wait_until([&] {
            auto job = jobs.find("duskfall");
            return job && job->progress->done_bytes.load() > 200'000;
        }, 30s));
        auto job = jobs.find("duskfall");
        std::size_t from = 0;
        {
            // The position is taken before the pause, so earlier ticks are left out. The inner
            // block frees the lock again before the job is touched.
            std::lock_guard lk(events.mu);
            from = events.all.size();
        }
        job->set_paused(true);
        // The bytes stay flat while the speed decays until no remaining time is shown.
        ASSERT_TRUE(test::wait_until([&] {
            auto [run, no_eta] = paused_run(from);
            return run >= 40 && no_eta;
        }, 30s));
        // Held to the end of the callback, so the log cannot grow while it is copied and judged.
        std::lock_guard lk(events.mu);
        std::vector<json> held;
        for (std::size_t i = from; i < events.all.size(); ++i)
            if (events.all[i].first == "download://progress" && events.all[i].second["paused"] == true)
                held.push_back(events.all[i].second);
        const json& last = held.back();
        EXPECT_EQ(last["phase"], "downloading");
        EXPECT_TRUE(last["eta_secs"].is_null()) << last;
        // The wait above saw at least 40 paused ticks, so the index cannot go below zero. With 100
        // ticks held this is number 60, 39 before the last.
        const json& first = held[held.size() - 40];
        // If the speed had already reached zero here, it could not fall any further, and a strict
        // comparison would fail for no reason.
        if (first["speed_bps"].get<std::uint64_t>() > 0) {
            EXPECT_LT(last["speed_bps"].get<std::uint64_t>(), first["speed_bps"].get<std::uint64_t>()) << "the speed decays";
        }
        job->set_paused(false);
    });
    EXPECT_EQ(fin["ok"], true) << fin;
    // The count equals the file's size, so the pause made the job neither lose bytes nor fetch
    // them twice.
    EXPECT_EQ(fin["bytes"], files[0].data.size());
    EXPECT_EQ(testing::slurp(root / "Data/big.bin"), files[0].data);
}

// A failed file drops the download still running, and the job reports only once that one has ended.
TEST_F(Plan, AFailureDropsTheOtherDownloadsBeforeTheJobEnds) {
    const std::vector<MirrorFile> files = {{"Data/big.bin", pattern(3'000'000, 7)}, {"Data/bad.txt", pattern(2'000, 8)}};
    mirrors.publish(files, 0);
    mirrors.serve_file(0, "Data/big.bin", files[0].data, 300'000);
    mirrors.route(0, "Data/bad.txt", [&](const test::ServerRequest& rq) {
        // The reply has the promised length but is built from seed 9 where the manifest was made
        // with seed 8, so the failure comes from the digest.
        test::Reply r = test::bytes_reply(rq, pattern(2'000, 9));
        r.delay = 300ms;  // the big file has started by then
        return r;
    });
    auto fin = run_job(JobMode::Install);
    EXPECT_EQ(fin["message"], "Data/bad.txt: контрольная сумма не совпала для Data/bad.txt");
    EXPECT_EQ(events.of("download://progress").back()["connections"], 0);
    const fs::path part = root / "Data/big.bin.orvpart";
    ASSERT_TRUE(fs::exists(part));
    // Both the partial and its sidecar are copied and compared again after the sleep. A download
    // that outlived its job would change one of them, at the latest at its next checkpoint.
    const std::string side = testing::slurp(part.string() + ".idx");
    const std::string bytes = testing::slurp(part);
    std::this_thread::sleep_for(300ms);  // three checkpoint intervals
    EXPECT_EQ(testing::slurp(part.string() + ".idx"), side);
    EXPECT_EQ(testing::slurp(part), bytes);
}

// A small build of six tagged files, 3000 to 3005 bytes long, each with its own content, and one
// more marked as loose.
testgen::BuildSpec upstream_spec() {
    testgen::BuildSpec spec;
    spec.tags = {{"Win", 1}};
    for (int i = 0; i < 6; ++i)
        spec.files.push_back(testgen::FileSpec{.path = "f" + std::to_string(i), .content = pattern(3000 + i, i), .tags = {"Win"}});
    testgen::FileSpec loose{.path = "Emf.exe", .content = pattern(5000, 9), .tags = {"Win"}};
    loose.loose = true;
    spec.files.push_back(loose);
    return spec;
}

TEST_F(Plan, AnUpstreamGameNeverAsksTheMirrorsAndIgnoresPause) {
    test::ContentNetwork net(testgen::make_build(upstream_spec()));
    // The address, the game's source and the catalog must all be in place before the job starts,
    // because both are read from there and not from the network object.
    patch_base = net.patch_base();
    game.tact = catalog::Source{net.product(), "eu", net.build().build_config_hash, net.build().cdn_config_hash, {"Win"}};
    set_game(game);
    // The mirrors get a complete game on purpose: a job that wrongly turned to them would succeed,
    // and the request log would still give it away.
    mirrors.publish(game_files(), 0);
    settings.value.max_connections = 0;

    auto fin = run_job(JobMode::Repair, [&] {
        // Nothing lifts this pause again, so a job that obeyed it would not reach its end. The job
        // may already be over, hence the test for an empty result.
        if (auto job = jobs.find("duskfall")) job->set_paused(true);
    });
    EXPECT_EQ(fin["ok"], true) << fin;
    EXPECT_TRUE(mirrors.paths(0).empty());
    EXPECT_TRUE(events.of("download://plan").empty());
    EXPECT_TRUE(fs::exists(root / ".build.info"));
    auto st = load_install_state(states, "duskfall");
    EXPECT_TRUE(st.installed);
    // Such a game is marked installed but leaves no stamps and no list of created files, unlike
    // one from the mirrors.
    EXPECT_TRUE(st.files.empty());
    EXPECT_TRUE(st.created.empty());

    // Cancelled before its first request: the cancelled outcome.
    net.always(net.cdns_path(), {.delay = 2s});
    fin = run_job(JobMode::Install, [&] {
        ASSERT_TRUE(test::wait_until([&] { return net.count(net.cdns_path()) > 1; }));
        jobs.find("duskfall")->cancel();
    });
    EXPECT_EQ(fin["cancelled"], true) << fin;
    EXPECT_EQ(events.of("download://progress").back()["phase"], "cancelled");
}

}  // namespace
}  // namespace orv::install
