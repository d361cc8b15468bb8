#include <gtest/gtest.h>

#include <thread>

#include "cdn_fixture.hpp"
#include "tact/archive_index.hpp"

namespace orv::tact::testing {
namespace {

using test::CdnFault;
using test::ContentNetwork;

testgen::BuildSpec small_spec() {
    testgen::BuildSpec spec;
    spec.files_per_archive = 2;
    for (int i = 0; i < 6; ++i)
        spec.files.push_back({.path = "f" + std::to_string(i), .content = std::string(100 + i * 37, char('a' + i))});
    spec.files[4].archived = false;  // stand-alone
    spec.files[5].store_header = true;
    return spec;
}

class CdnClientTest : public CdnTest {
protected:
    ContentNetwork net{testgen::make_build(small_spec())};
    const testgen::Build& b = net.build();
    CdnSession s = session(net);

    // The located map of the whole build.
    LocatedMap located() const {
        LocatedMap m;
        for (const auto& f : b.files)
            m[f.ekey] = BlobLocation{f.archive, {f.ekey, f.offset, static_cast<std::uint32_t>(f.served.size())}};
        return m;
    }
};

TEST_F(CdnClientTest, WholeObjectRetriesPerHost) {
    const std::string path = net.object_path("config", b.build_config_hash);
    struct Case {
        int status;
        std::size_t per_host;
    } cases[] = {{404, 1}, {410, 1}, {503, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        net.clear_log();
        waits.clear();
        net.always(path, {.status = c.status});
        LogCapture logs;
        auto r = run(fetch_cdn_object(s, "config", b.build_config_hash));
        ASSERT_FALSE(r.ok());
        ASSERT_NE(r.error().get<Error::Http>(), nullptr);
        EXPECT_EQ(r.error().get<Error::Http>()->status, c.status);
        EXPECT_EQ(net.server(0).request_count(), c.per_host);
        EXPECT_EQ(net.server(1).request_count(), c.per_host);
        const auto w = recorded_waits();
        ASSERT_EQ(w.size(), 2 * (c.per_host - 1));
        for (std::size_t i = 0; i < w.size(); ++i) {
            const auto base = std::chrono::milliseconds(2000 << (i % 4));
            EXPECT_GE(w[i], base);
            EXPECT_LT(w[i], base + 400ms);
        }
        for (unsigned n = 1; n < c.per_host; ++n)
            EXPECT_EQ(logs.lines_with(" WARN повтор запроса к CDN object=\"" + b.build_config_hash +
                                      "\" attempt=" + std::to_string(n) + "\n"),
                      2u);
    }
    // The second host serves what the first refuses; an empty host list is its own failure.
    net.clear_faults();
    net.always(path, {.status = 404}, 0);
    EXPECT_EQ(text_of(run(fetch_cdn_object(s, "config", b.build_config_hash))), "ok");
    CdnSession none = s;
    none.endpoint.hosts.clear();
    EXPECT_EQ(text_of(run(fetch_cdn_object(none, "config", "abcd"))), "не удалось получить config/abcd");
    EXPECT_EQ(text_of(run(fetch_cdn_object(s, "config", "ab"))), "некорректный хеш TACT: ab");
}

TEST_F(CdnClientTest, BlobsFromRangesAndStandAloneObjects) {
    ArchiveFailures failures;
    const LocatedMap loc = located();
    for (const auto& f : b.files) {
        SCOPED_TRACE(f.spec.path);
        auto r = run(fetch_blob(s, b.archives, loc, failures, f.ekey));
        ASSERT_EQ(text_of(r), "ok");
        EXPECT_EQ(*r, f.blob);  // the store header in front is dropped
    }
    // One exact range per archived blob, the stand-alone one by its lower-case key.
    const auto& f0 = b.files[0];
    auto reqs = net.requests(0);
    ASSERT_EQ(reqs.size(), b.files.size());
    EXPECT_EQ(reqs[0].path, net.data_path(b.archives[0]));
    EXPECT_EQ(reqs[0].range().value_or(""), "bytes=0-" + std::to_string(f0.blob.size() - 1));
    EXPECT_EQ(reqs[4].path, net.data_path(testgen::hex(b.files[4].ekey)));
    EXPECT_FALSE(reqs[4].range());
    EXPECT_TRUE(recorded_waits().empty());
}

TEST_F(CdnClientTest, SliceFailuresRetryMoveOnAndWriteOff) {
    const LocatedMap loc = located();
    const auto& f = b.files[1];
    const std::string archive = net.data_path(b.archives[f.archive]);
    s.tuning.range_limit = 300ms;
    struct Case {
        const char* name;
        CdnFault fault;
        std::size_t host0, waits;
        std::string error;  // on host 0 and host 1 alike
    } cases[] = {
        {"416 moves on at once", {.status = 416}, 1, 0, "416"},
        {"503 is tried twice", {.status = 503}, 2, 1, "503"},
        {"range ignored", {.ignore_range = true}, 2, 1, "CDN не уважает Range"},
        {"short body", {.short_body = true}, 2, 1, "CDN не уважает Range"},
        {"stalled past the range limit", {.stall = true}, 2, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net.clear_log();
        net.clear_faults();
        waits.clear();
        // Host 0 fails, host 1 serves.
        net.always(archive, c.fault, 0);
        ArchiveFailures failures;
        auto r = run(fetch_blob(s, b.archives, loc, failures, f.ekey));
        ASSERT_EQ(text_of(r), "ok");
        EXPECT_EQ(*r, f.blob);
        EXPECT_EQ(net.server(0).request_count(), c.host0);
        EXPECT_EQ(net.server(1).request_count(), 1u);
        ASSERT_EQ(recorded_waits().size(), c.waits);
        for (auto w : recorded_waits()) EXPECT_TRUE(w >= 2000ms && w < 2400ms);
        EXPECT_EQ(failures.count(f.archive), 0u);
        // Both hosts fail: the last error comes back and counts against the archive.
        net.always(archive, c.fault);
        auto both = run(fetch_blob(s, b.archives, loc, failures, f.ekey));
        EXPECT_NE(text_of(both).find(c.error), std::string::npos) << text_of(both);
        EXPECT_EQ(failures.count(f.archive), 1u);
    }
}

TEST_F(CdnClientTest, ThirdFailureWritesTheArchiveOffOnce) {
    LogCapture logs;
    LocatedMap loc = located();
    const std::uint16_t a = b.files[0].archive;
    net.always(net.data_path(b.archives[a]), {.status = 404});
    ArchiveFailures failures;
    for (int i = 0; i < 3; ++i) EXPECT_NE(text_of(run(fetch_blob(s, b.archives, loc, failures, b.files[0].ekey))), "ok");
    const std::size_t sent = net.total_requests();
    EXPECT_EQ(text_of(run(fetch_blob(s, b.archives, loc, failures, b.files[1].ekey))), "архив недоступен, пропущен");
    EXPECT_EQ(net.total_requests(), sent);
    EXPECT_EQ(failures.count(a), 3u);
    EXPECT_EQ(logs.lines_with(" WARN архив списан, его файлы пропускаем archive=\"" + b.archives[a] + "\"\n"), 1u);

    // Refusals without a request: a position outside the list, a zero-length slice (counted).
    ArchiveFailures fresh;
    loc[b.files[2].ekey].archive = 77;
    EXPECT_EQ(text_of(run(fetch_blob(s, b.archives, loc, fresh, b.files[2].ekey))), "индекс архива вне списка");
    EXPECT_EQ(fresh.count(77), 0u);
    loc[b.files[3].ekey].entry = {b.files[3].ekey, 0, 0};
    EXPECT_EQ(text_of(run(fetch_blob(s, b.archives, loc, fresh, b.files[3].ekey))),
              "не удалось получить срез " + b.archives[b.files[3].archive]);
    EXPECT_EQ(fresh.count(b.files[3].archive), 1u);
    EXPECT_EQ(net.total_requests(), sent);
}

TEST_F(CdnClientTest, BlteSignatureTest) {
    // Stand-alone objects of chosen bytes: the signature at 0, at 30, or nowhere it can be.
    testgen::BuildSpec spec;
    spec.files = {{.path = "x", .content = "x", .archived = false}};
    struct Case {
        std::string served, want;
    } cases[] = {
        {"BLTE" + std::string(6, 'z'), "BLTE" + std::string(6, 'z')},
        {std::string(30, 'h') + "BLTE" + std::string(6, 'z'), "BLTE" + std::string(6, 'z')},
        {std::string(29, 'h') + "BLTE", "CASC: в блобе нет BLTE"},
        {std::string(40, 'h'), "CASC: в блобе нет BLTE"},
    };
    for (const auto& c : cases) {
        testgen::Build built = testgen::make_build(spec);
        const Key16 key = built.files[0].ekey;
        built.objects[tact::cdn_object_path("tpr/test", "data", testgen::hex(key)).value()] = c.served;
        ContentNetwork other(std::move(built));
        ArchiveFailures failures;
        auto r = run(fetch_blob(session(other), {}, {}, failures, key));
        EXPECT_EQ(r.ok() ? *r : text_of(r), c.want);
    }
}

TEST_F(CdnClientTest, CacheFolderRules) {
    LogCapture logs;
    const std::string name = b.download_ekey;
    const std::string& served = b.objects.at(net.data_path(name));
    const fs::path cached = root / "Data" / "indices" / name;

    // Fetched and kept; the next call reads the copy.
    EXPECT_EQ(run(fetch_cached_object(s, root, name, served.size())).value(), served);
    EXPECT_EQ(orv::testing::slurp(cached), served);
    EXPECT_FALSE(fs::exists(root / "Data" / "indices" / (name + ".part")));
    EXPECT_EQ(run(fetch_cached_object(s, root, name, served.size())).value(), served);
    EXPECT_EQ(net.total_requests(), 1u);

    // A truncated copy is replaced.
    orv::testing::spit(cached, served.substr(0, 10));
    EXPECT_EQ(run(fetch_cached_object(s, root, name, served.size())).value(), served);
    EXPECT_EQ(orv::testing::slurp(cached), served);
    EXPECT_EQ(logs.lines_with(" WARN кеш повреждён, качаем заново name=\"" + name + "\" got=10 want=" +
                              std::to_string(served.size()) + "\n"),
              1u);

    // A fetched object of the wrong size is refused and not kept.
    fs::remove(cached);
    EXPECT_EQ(text_of(run(fetch_cached_object(s, root, name, 5))),
              "таблица " + name + ": пришло " + std::to_string(served.size()) + " байт вместо 5");
    EXPECT_FALSE(fs::exists(cached));

    // A name from a configuration never leaves the folder: nothing is read, made or asked.
    const std::size_t sent = net.total_requests();
    fs::remove_all(root);
    EXPECT_EQ(text_of(run(fetch_cached_object(s, root, "../../x", std::nullopt))), "некорректный хеш TACT: ../../x");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(net.total_requests(), sent);

    // A cache folder that cannot be made still gives the bytes.
    fs::create_directories(root / "Data");
    orv::testing::spit(root / "Data" / "indices", "a file");
    EXPECT_EQ(run(fetch_cached_object(s, root, name, served.size())).value(), served);
}

TEST_F(CdnClientTest, ArchiveIndexThatDoesNotParseIsFetchedOnce) {
    LogCapture logs;
    const std::string name = b.archives[0] + ".index";
    const fs::path cached = root / "Data" / "indices" / name;
    fs::create_directories(cached.parent_path());
    orv::testing::spit(cached, "garbage");
    auto r = run(fetch_archive_index(s, root, name));
    ASSERT_EQ(text_of(r), "ok");
    EXPECT_EQ(r->size(), 2u);
    EXPECT_EQ(orv::testing::slurp(cached), b.objects.at(net.data_path(name)));
    EXPECT_EQ(net.count(net.data_path(name)), 1u);
    EXPECT_EQ(logs.lines_with(" WARN индекс не разобран, качаем заново name=\"" + name + "\""), 1u);

    // Garbage on the network too: the second parse error is the answer.
    orv::testing::spit(cached, "garbage");
    net.always(net.data_path(name), {.short_body = true});
    EXPECT_NE(text_of(run(fetch_archive_index(s, root, name))), "ok");
    EXPECT_EQ(net.count(net.data_path(name)), 2u);
}

TEST_F(CdnClientTest, CancelAbortsStalledRequestsAndWaits) {
    // A whole object that never finishes, and a slice that keeps failing with real waits.
    CdnSession slow = s;
    slow.tuning.delay = [](std::chrono::milliseconds d) { return d; };
    net.always(net.object_path("config", b.build_config_hash), {.stall = true});
    net.always(net.data_path(b.archives[0]), {.status = 503});
    const LocatedMap loc = located();
    ArchiveFailures failures;
    auto whole = start(fetch_cdn_object(slow, "config", b.build_config_hash));
    auto slice = start(fetch_blob(slow, b.archives, loc, failures, b.files[0].ekey));
    ASSERT_TRUE(test::wait_until([&] { return net.total_requests() >= 2; }));
    std::this_thread::sleep_for(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    control->cancel();
    ASSERT_EQ(whole.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(slice.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(whole.get()->error().is_cancelled());
    EXPECT_TRUE(slice.get()->error().is_cancelled());
    EXPECT_EQ(failures.count(0), 0u);  // a cancel is no failure of the archive
}

TEST_F(CdnClientTest, ConfigurationIsFetchedAndParsed) {
    auto r = run(fetch_tact_config(s, b.cdn_config_hash));
    ASSERT_EQ(text_of(r), "ok");
    EXPECT_EQ(r->at("archives"), b.archives);
    EXPECT_EQ(net.requests(0).at(0).path, net.object_path("config", b.cdn_config_hash));
}

}  // namespace
}  // namespace orv::tact::testing
