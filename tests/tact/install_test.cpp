#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>

#include "cdn_fixture.hpp"
#include "support/casc_reader.hpp"
#include "tact/casc_build_info.hpp"
#include "tact/download_blobs.hpp"
#include "tact/install.hpp"

namespace orv::tact::testing {
namespace {

using test::ContentNetwork;
using testgen::BuildSpec;
using testgen::FileSpec;

FileSpec file(std::string path, std::size_t size, std::vector<std::string> tags = {"Win"}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + path.size() * 7 + path[0]) & 0xff);
    return FileSpec{.path = std::move(path), .content = std::move(content), .tags = std::move(tags)};
}

// Two blobs per archive, one blob in two archives, one behind a store header, one stand-alone,
// one no index lists, one of another tag; loose files nested, of another tag, without encoding.
BuildSpec tiny_spec() {
    BuildSpec spec;
    spec.tags = {{"Win", 1}, {"Mac", 1}};
    spec.files_per_archive = 2;
    spec.files = {file("a", 300), file("b", 5000), file("c", 70), file("d", 1200), file("s", 400), file("u", 90),
                  file("m", 500, {"Mac"})};
    spec.files[1].in_two_archives = true;
    spec.files[2].store_header = true;
    spec.files[4].archived = false;
    spec.files[5].unlisted = true;
    FileSpec nested = file("Interface/Nested/a.txt", 2500), mac = file("mac.txt", 40, {"Mac"}),
             noenc = file("noenc.txt", 30);
    nested.loose = mac.loose = noenc.loose = true;
    noenc.no_encoding = true;
    spec.files.push_back(nested);
    spec.files.push_back(mac);
    spec.files.push_back(noenc);
    return spec;
}

class InstallTest : public CdnTest {
protected:
    explicit InstallTest(BuildSpec spec = tiny_spec()) : net(testgen::make_build(spec)) {}

    catalog::Source source() const {
        return {net.product(), "eu", net.build().build_config_hash, net.build().cdn_config_hash, {"Win"}};
    }
    CdnTuning install_tuning() {
        CdnTuning t = tuning();
        t.patch_base = net.patch_base();
        t.range_limit = 2s;
        return t;
    }
    Result<void> install(std::uint64_t mc = 4, std::optional<CdnTuning> t = std::nullopt) {
        return run(tact_install(root, *control, mc, client, source(), *control->progress, rt.blocking_pool(),
                                t ? *t : install_tuning()));
    }
    void new_job() { control = new_job_progress(); }

    // Requests for blobs: archive slices and stand-alone objects.
    std::size_t blob_requests() const {
        std::set<std::string> paths;
        for (const auto& a : net.build().archives) paths.insert(net.data_path(a));
        for (const auto& f : net.build().files) paths.insert(net.data_path(testgen::hex(f.ekey)));
        std::size_t n = 0;
        for (int h = 0; h < 2; ++h)
            for (const auto& r : net.requests(h)) n += paths.contains(r.path);
        return n;
    }
    bool is_blob_request(const test::ServerRequest& rq) const {
        for (const auto& a : net.build().archives)
            if (rq.path == net.data_path(a)) return true;
        for (const auto& f : net.build().files)
            if (rq.path == net.data_path(testgen::hex(f.ekey))) return true;
        return false;
    }
    const testgen::BuiltFile& built(const std::string& path) const {
        for (const auto& f : net.build().files)
            if (f.spec.path == path) return f;
        throw std::runtime_error("no file " + path);
    }
    std::optional<std::string> stored(const std::string& path) const {
        auto r = orv::testing::read_casc_record(root / "Data" / "data", built(path).ekey);
        EXPECT_TRUE(r.ok());
        if (!r.ok() || !*r) return std::nullopt;
        return (*r)->blob;
    }
    std::size_t listed() const { return orv::testing::count_casc_entries(root / "Data" / "data").value(); }

    ContentNetwork net;
};

TEST_F(InstallTest, TinyBuildInstallsAndRerunsFromWhatItLeft) {
    const testgen::Build& b = net.build();
    ASSERT_EQ(text_of(install()), "ok");

    for (const char* p : {"a", "b", "c", "d", "s"}) EXPECT_EQ(stored(p), built(p).blob) << p;
    for (const char* p : {"u", "m"}) EXPECT_FALSE(stored(p)) << p;
    EXPECT_EQ(listed(), 5u);
    EXPECT_EQ(orv::testing::slurp(root / "Interface" / "Nested" / "a.txt"), built("Interface/Nested/a.txt").spec.content);
    EXPECT_FALSE(fs::exists(root / "mac.txt"));
    EXPECT_FALSE(fs::exists(root / "noenc.txt"));

    for (const auto& [hash, text] : {std::pair{b.build_config_hash, b.build_config}, {b.cdn_config_hash, b.cdn_config}})
        EXPECT_EQ(orv::testing::slurp(root / "Data" / "config" / hash.substr(0, 2) / hash.substr(2, 2) / hash), text);
    std::set<std::string> cached;
    for (const auto& e : fs::directory_iterator(root / "Data" / "indices")) {
        cached.insert(e.path().filename().string());
        EXPECT_EQ(orv::testing::slurp(e.path()), b.objects.at(net.data_path(e.path().filename().string())));
    }
    std::set<std::string> want = {b.download_ekey, b.encoding_ekey, b.install_ekey, b.file_index + ".index"};
    for (const auto& a : b.archives) want.insert(a + ".index");
    EXPECT_EQ(cached, want);

    const std::string a = net.host(0), h1 = net.host(1);
    EXPECT_EQ(orv::testing::slurp(root / ".build.info"),
              std::string(kBuildInfoHeader) + "\neu|1|" + b.build_config_hash + "|" + b.cdn_config_hash +
                  "|||tpr/test|" + a + " " + h1 + "|http://" + a + "/ http://" + h1 + "/|Win|||1.2.3.12345||" +
                  net.product() + "\n");

    // The totals hold every selected entry and every install entry; the counters stay below.
    const auto& pr = *control->progress;
    std::uint64_t total = 0;
    for (const char* p : {"a", "b", "c", "d", "s", "u"}) total += built(p).blob.size();
    for (const char* p : {"Interface/Nested/a.txt", "mac.txt", "noenc.txt"}) total += built(p).spec.content.size();
    EXPECT_EQ(pr.total_bytes.load(), total);
    EXPECT_EQ(pr.total_files.load(), 7u);
    EXPECT_EQ(pr.done_files.load(), 6u);  // the unlisted blob is never done
    EXPECT_EQ(current_phase(pr), ProgressPhase::Finalizing);

    // A rerun asks only for the endpoint table and each configuration twice.
    net.clear_log();
    new_job();
    ASSERT_EQ(text_of(install()), "ok");
    EXPECT_EQ(net.count(net.cdns_path()), 1u);
    EXPECT_EQ(net.count(net.object_path("config", b.build_config_hash)), 2u);
    EXPECT_EQ(net.count(net.object_path("config", b.cdn_config_hash)), 2u);
    EXPECT_EQ(net.total_requests(), 5u);
    EXPECT_EQ(control->progress->done_files.load(), 6u);
}

TEST_F(InstallTest, CancelAfterSomeBlobsKeepsThemForTheRerun) {
    constexpr std::size_t k = 3;
    std::atomic<std::size_t> seen{0};
    net.on_request([&](int, const test::ServerRequest& rq) {
        if (is_blob_request(rq) && ++seen == k + 1) control->cancel();
    });
    EXPECT_TRUE(install(0).error().is_cancelled());
    EXPECT_EQ(listed(), k);
    EXPECT_FALSE(fs::exists(root / ".build.info"));

    net.on_request({});
    net.clear_log();
    new_job();
    ASSERT_EQ(text_of(install(0)), "ok");
    EXPECT_EQ(blob_requests(), 5 - k + 1);  // the rest of the store, then the loose file
    EXPECT_EQ(listed(), 5u);
}

// The child of the kill test: this test binary started again, installing with the index files
// rewritten after every append. It runs only when the parent asks for it.
TEST(InstallChild, InstallsUntilKilled) {
    const char* base = std::getenv("ORV_TACT_CHILD_BASE");
    if (!base) GTEST_SKIP() << "run by KilledMidDownloadRefetchesOnlyWhatWasNotListed";
    Runtime rt(2);
    auto client = net::build_http_client(net::ClientOptions{}).value();
    auto job = new_job_progress();
    CdnTuning t;
    t.patch_base = base;
    t.index_rewrite_bytes = 1;
    catalog::Source src{std::getenv("ORV_TACT_CHILD_PRODUCT"), "eu", std::getenv("ORV_TACT_CHILD_BUILD"),
                        std::getenv("ORV_TACT_CHILD_CDN"), {"Win"}};
    auto f = asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<bool> {
            auto r = co_await tact_install(std::getenv("ORV_TACT_CHILD_ROOT"), *job, 0, client, src, *job->progress,
                                           rt.blocking_pool(), t);
            co_return r.ok();
        },
        asio::use_future);
    EXPECT_TRUE(f.get());
}

TEST_F(InstallTest, KilledMidDownloadRefetchesOnlyWhatWasNotListed) {
    constexpr std::size_t m = 4;
    std::atomic<pid_t> child{0};
    std::atomic<std::size_t> seen{0};
    net.on_request([&](int, const test::ServerRequest& rq) {
        // Never kill(0): that would be our own process group.
        if (is_blob_request(rq) && ++seen == m && child.load() > 0) ::kill(child.load(), SIGKILL);
    });
    // A fresh process (fork, then exec at once): a forked copy of this threaded one could hang.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    const catalog::Source src = source();
    env.push_back("ORV_TACT_CHILD_BASE=" + net.patch_base());
    env.push_back("ORV_TACT_CHILD_PRODUCT=" + src.product);
    env.push_back("ORV_TACT_CHILD_BUILD=" + src.build_config);
    env.push_back("ORV_TACT_CHILD_CDN=" + src.cdn_config);
    env.push_back("ORV_TACT_CHILD_ROOT=" + root.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string(), filter = "--gtest_filter=InstallChild.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    child = pid;
    if (seen.load() >= m) ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::size_t kept = listed();
    EXPECT_GE(kept, m - 2);  // the blob before the kill may have been appended but not yet listed

    net.on_request({});
    net.clear_log();
    new_job();
    ASSERT_EQ(text_of(install(0)), "ok");
    EXPECT_EQ(blob_requests(), 5 - kept + 1);
    for (const char* p : {"a", "b", "c", "d", "s"}) EXPECT_EQ(stored(p), built(p).blob) << p;
}

TEST_F(InstallTest, BlobFailingEverywhereStopsBeforeLooseFiles) {
    LogCapture logs;
    net.always(net.data_path(testgen::hex(built("s").ekey)), {.status = 404});
    EXPECT_EQ(text_of(install()),
              "не скачалось файлов: 1. Прогресс сохранён — нажмите «Установить» ещё раз, загрузка продолжится с "
              "этого места");
    EXPECT_EQ(listed(), 4u);
    EXPECT_FALSE(fs::exists(root / "Interface"));
    EXPECT_FALSE(fs::exists(root / "Data" / "config"));
    EXPECT_EQ(logs.lines_with(" WARN файл не скачался, отложен"), 1u);
    EXPECT_EQ(logs.lines_with(" WARN не скачался и со второй попытки"), 1u);
    EXPECT_EQ(logs.lines_with(" INFO casc store written blobs=4 failed=1\n"), 1u);
}

TEST_F(InstallTest, UnwritableCacheFolderStillInstalls) {
    fs::create_directories(root / "Data");
    orv::testing::spit(root / "Data" / "indices", "not a folder");
    ASSERT_EQ(text_of(install()), "ok");
    EXPECT_EQ(listed(), 5u);
    EXPECT_TRUE(fs::exists(root / ".build.info"));
}

TEST_F(InstallTest, ServerPeakFollowsTheConnectionSetting) {
    BuildSpec spec;
    spec.files_per_archive = 500;
    for (int i = 0; i < 60; ++i) spec.files.push_back(file("f" + std::to_string(i), 200 + i));
    struct Case {
        std::uint64_t mc;
        std::size_t peak;
        std::chrono::milliseconds delay;  // long enough for every slot to be taken at once
    } cases[] = {{0, 1, 20ms}, {100, 48, 500ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mc);
        ContentNetwork big(testgen::make_build(spec));
        big.always(big.data_path(big.build().archives[0]), {.delay = c.delay});
        new_job();
        fs::remove_all(root);
        std::atomic<bool> over{false};
        big.on_request([&](int, const test::ServerRequest&) {
            const auto& p = *control->progress;
            if (p.done_bytes.load() > p.total_bytes.load() || p.done_files.load() > p.total_files.load()) over = true;
        });
        CdnTuning t = tuning();
        t.patch_base = big.patch_base();
        catalog::Source src{big.product(), "eu", big.build().build_config_hash, big.build().cdn_config_hash, {}};
        ASSERT_EQ(text_of(run(tact_install(root, *control, c.mc, client, src, *control->progress, rt.blocking_pool(), t))),
                  "ok");
        EXPECT_EQ(big.server(0).peak_concurrency(), c.peak);
        EXPECT_FALSE(over.load());
        EXPECT_EQ(control->progress->done_files.load(), 60u);
    }
}

TEST_F(InstallTest, EndpointTableChoice) {
    struct Case {
        const char* name;
        std::string table;
        std::string want;  // "hosts|path" or the error
    } cases[] = {
        {"exact region", "Name!S|Path!S|Hosts!S\nus|p/us|u1 u2\neu|p/eu|e1  e2\tu1\n", "e1 e2 u1 u2|p/eu"},
        {"case differs: first row", "Name|Path|Hosts\nEU|p1|h1\nus|p2|h2 h1\n", "h1 h2|p1"},
        {"no path, hosts from later rows", "Name|Hosts\neu|\nus|x\n", "x|"},
        {"no rows", "## seqn = 1\nName|Path|Hosts\n", "CDN-эндпоинт не вернул ни одного региона"},
        {"no hosts", "Name|Path\neu|p\n", "CDN-эндпоинт не вернул ни одного хоста"},
    };
    for (const auto& c : cases) {
        auto r = choose_cdn_endpoint(parse_psv_table(c.table), "eu");
        std::string got = text_of(r);
        if (r.ok()) {
            got.clear();
            for (const auto& h : r->hosts) got += (got.empty() ? "" : " ") + h;
            got += "|" + r->path;
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
    // The patch service's own failure is the run's error.
    net.always(net.cdns_path(), {.status = 500});
    auto r = install();
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().get<Error::Http>(), nullptr);
    EXPECT_EQ(net.count(net.cdns_path()), 1u);
}

class EarlyStopTest : public InstallTest {
protected:
    static BuildSpec spec() {
        BuildSpec s;
        s.tags = {{"Win", 1}, {"Mac", 1}};
        s.files_per_archive = 3;
        for (int i = 0; i < 9; ++i) s.files.push_back(file("f" + std::to_string(i), 100 + i, {i < 3 ? "Win" : "Mac"}));
        return s;
    }
    EarlyStopTest() : InstallTest(spec()) {}
};

TEST_F(EarlyStopTest, IndexesAfterTheNeededSetIsCompleteAreIgnored) {
    const auto& b = net.build();
    ASSERT_EQ(b.archives.size(), 3u);
    net.always(net.data_path(b.archives[1] + ".index"), {.status = 404});
    ASSERT_EQ(text_of(install(0)), "ok");
    EXPECT_EQ(net.count(net.data_path(b.archives[1] + ".index")), 2u);  // one per host, failed, ignored
    EXPECT_EQ(net.count(net.data_path(b.archives[2] + ".index")), 0u);
    EXPECT_EQ(listed(), 3u);
}

class LoosePathTest : public InstallTest, public ::testing::WithParamInterface<const char*> {
protected:
    static BuildSpec spec(const char* bad) {
        BuildSpec s;
        FileSpec first = file("first.txt", 10), evil = file(bad, 20);
        first.loose = evil.loose = true;
        s.files = {file("a", 100), first, evil};
        return s;
    }
    LoosePathTest() : InstallTest(spec(GetParam())) {}
};

TEST_P(LoosePathTest, PathLeavingTheRootEndsTheRun) {
    EXPECT_EQ(text_of(install()), std::string("манифест ведёт наружу: ") + GetParam());
    EXPECT_TRUE(fs::exists(root / "first.txt"));  // written before the bad one
    std::size_t beside = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) beside += e.path().filename() != "game";
    EXPECT_EQ(beside, 0u);
    EXPECT_FALSE(fs::exists(root / "Data" / "config"));
    EXPECT_FALSE(fs::exists(root / ".build.info"));
}

INSTANTIATE_TEST_SUITE_P(Refused, LoosePathTest, ::testing::Values("..\\evil", "a/C:x", "./"));

}  // namespace
}  // namespace orv::tact::testing
