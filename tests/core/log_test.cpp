#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <utime.h>

#include <thread>

#include <atomic>
#include <csignal>
#include <set>

#include "core/error.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace lg = orv::log;
using namespace std::chrono_literals;
using orv::testing::slurp;
using orv::testing::spit;
using orv::testing::TempDir;
using SysClock = std::chrono::system_clock;

namespace {

// 2025-03-07T09:15:02.123456Z
constexpr std::int64_t kT0 = 1741338902123456;

struct FakeClock {
    std::shared_ptr<std::atomic<std::int64_t>> us = std::make_shared<std::atomic<std::int64_t>>(kT0);
    std::function<SysClock::time_point()> fn() const {
        return [us = us] { return SysClock::time_point(std::chrono::microseconds(us->load())); };
    }
    void set(std::int64_t v) { us->store(v); }
};

lg::LogOptions options(const FakeClock& c, std::map<std::string, std::string> env = {}) {
    lg::LogOptions o;
    o.clock = c.fn();
    o.env = orv::fixed_env(std::move(env));
    return o;
}

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::string all = slurp(p), cur;
    for (char ch : all) {
        if (ch == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(ch);
        }
    }
    EXPECT_TRUE(cur.empty()) << "last line without a line feed";
    return out;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace

TEST(LogFilter, Directives) {
    struct Case {
        const char* directives;
        lg::Level level;
        const char* target;
        bool passes;
    };
    const Case cases[] = {
        {"warn,orvellin_launcher_lib=info", lg::Level::Info, "orvellin_launcher_lib::download", true},
        {"warn,orvellin_launcher_lib=info", lg::Level::Debug, "orvellin_launcher_lib::download", false},
        {"warn,orvellin_launcher_lib=info", lg::Level::Info, "hyper::client", false},
        {"warn,orvellin_launcher_lib=info", lg::Level::Warn, "hyper::client", true},
        {"debug", lg::Level::Debug, "anything", true},
        {"debug", lg::Level::Trace, "anything", false},
        {"info,orvellin_launcher_lib::tact=off", lg::Level::Error, "orvellin_launcher_lib::tact::casc", false},
        {"info,orvellin_launcher_lib::tact=off", lg::Level::Info, "orvellin_launcher_lib::download", true},
        // The longest matching prefix decides, whatever the order.
        {"orvellin_launcher_lib::download=trace,orvellin_launcher_lib=error", lg::Level::Trace,
         "orvellin_launcher_lib::download", true},
        {"orvellin_launcher_lib::download=trace,orvellin_launcher_lib=error", lg::Level::Warn,
         "orvellin_launcher_lib::http", false},
        {"orvellin_launcher_lib=debug", lg::Level::Error, "other", false},  // no directive matches
        {" WARN , orvellin_launcher_lib = Info ", lg::Level::Info, "orvellin_launcher_lib", true},
        {"", lg::Level::Error, "orvellin_launcher_lib", false},
    };
    for (const auto& c : cases) {
        auto f = lg::Filter::parse(c.directives);
        ASSERT_TRUE(f) << c.directives;
        EXPECT_EQ(f->allows(c.level, c.target), c.passes) << c.directives << " / " << c.target;
    }
    for (const char* bad : {"info,orvellin_launcher_lib=loud", "verbose", "=info", "a=b=c", "orvellin_launcher_lib"})
        EXPECT_FALSE(lg::Filter::parse(bad)) << bad;
}

TEST(Logging, LineFormatAndDefaultFilter) {
    TempDir t;
    FakeClock clock;
    {
        auto h = lg::init_logging(t.path / "logs", options(clock));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->dir, t.path / "logs");
        lg::info(lg::kDownload, "job finished",
                  {lg::field("game", "rimefall"), lg::field("secs", 12), lg::field("ok", true),
                   lg::field("rate", 1.5), lg::field("quote", std::string("a\"b\\c\nd")),
                   lg::field("path", fs::path("/games/duskfall")),
                   lg::field("err", orv::Error::checksum("Data/x.bin"))});
        lg::warn(lg::kRoot, "two\nlines", {lg::display("detail", "one\r\ntwo\x01"), lg::display("message", "said")});
        lg::info("hyper::client", "library detail");   // below the library level
        lg::warn("hyper::client", "library warning");
        lg::debug(lg::kDownload, "detail");
        EXPECT_TRUE(lg::enabled(lg::Level::Info, lg::kSettings));
        EXPECT_FALSE(lg::enabled(lg::Level::Debug, lg::kSettings));
        lg::flush();
    }
    auto lines = lines_of(t.path / "logs" / "launcher.2025-03-07.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "2025-03-07T09:15:02.123456Z  INFO job finished game=\"rimefall\" secs=12 ok=true rate=1.5 "
              "quote=\"a\\\"b\\\\c\\nd\" path=/games/duskfall err=контрольная сумма не совпала для Data/x.bin");
    EXPECT_EQ(lines[1], "2025-03-07T09:15:02.123456Z  WARN two\\nlines detail=one\\r\\ntwo\\u{1} said");
    EXPECT_EQ(lines[2], "2025-03-07T09:15:02.123456Z  WARN library warning");
    // Nothing is logged after the handle is gone.
    lg::error(lg::kRoot, "late");
    EXPECT_FALSE(lg::enabled(lg::Level::Error, lg::kRoot));
}

TEST(Logging, LinesFromManyThreadsArriveWholeAndInOrderPerThread) {
    TempDir t;
    FakeClock clock;
    constexpr int kThreads = 4, kLines = 500;
    {
        auto h = lg::init_logging(t.path, options(clock));
        ASSERT_TRUE(h);
        std::vector<std::thread> ts;
        for (int k = 0; k < kThreads; ++k)
            ts.emplace_back([k] {
                for (int i = 0; i < kLines; ++i) lg::info(lg::kDownload, "tick", {lg::field("t", k), lg::field("i", i)});
            });
        for (auto& th : ts) th.join();
    }  // releasing the handle writes everything still queued
    auto lines = lines_of(t.path / "launcher.2025-03-07.log");
    ASSERT_EQ(lines.size(), std::size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const auto& l : lines) {
        int k = -1, i = -1;
        ASSERT_EQ(std::sscanf(l.c_str(), "2025-03-07T09:15:02.123456Z  INFO tick t=%d i=%d", &k, &i), 2) << l;
        ASSERT_TRUE(k >= 0 && k < kThreads);
        EXPECT_EQ(i, next[k]++) << l;
    }
}

TEST(Logging, FilterFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        bool ours_info, ours_debug, lib_info;
    };
    const Case cases[] = {
        {std::nullopt, true, false, false},
        {"debug", true, true, true},
        {"info,orvellin_launcher_lib=noisy", true, false, false},  // one bad directive: the defaults
        {std::string("debug\xff"), true, false, false},             // not text: the defaults
        {"error", false, false, false},
    };
    for (const auto& c : cases) {
        TempDir t;
        FakeClock clock;
        std::map<std::string, std::string> env;
        if (c.value) env[lg::kFilterEnv] = *c.value;
        auto h = lg::init_logging(t.path, options(clock, env));
        ASSERT_TRUE(h);
        EXPECT_EQ(lg::enabled(lg::Level::Info, lg::kDownload), c.ours_info) << c.value.value_or("<unset>");
        EXPECT_EQ(lg::enabled(lg::Level::Debug, lg::kDownload), c.ours_debug) << c.value.value_or("<unset>");
        EXPECT_EQ(lg::enabled(lg::Level::Info, "rustls::client"), c.lib_info) << c.value.value_or("<unset>");
    }
}

TEST(Logging, UtcFileNameDailyChangeAndAppending) {
    TempDir t;
    // Local time three hours ahead of UTC must not move the file name.
    const char* old_tz = std::getenv("TZ");
    std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "MSK-3", 1);
    ::tzset();
    FakeClock clock;
    clock.set(1741390199000000);  // 2025-03-07T23:29:59Z, 02:29:59 local on the 8th
    {
        auto h = lg::init_logging(t.path, options(clock));
        ASSERT_TRUE(h);
        lg::info(lg::kRoot, "first");
        lg::flush();
        clock.set(1741392000000001);  // 2025-03-08T00:00:00.000001Z
        lg::info(lg::kRoot, "second");
        lg::flush();
    }
    {
        clock.set(1741392999000000);  // later on the 8th: a new run appends to the same file
        auto h = lg::init_logging(t.path, options(clock));
        ASSERT_TRUE(h);
        lg::info(lg::kRoot, "third");
    }
    if (old_tz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(names_in(t.path), (std::set<std::string>{"launcher.2025-03-07.log", "launcher.2025-03-08.log"}));
    auto day1 = lines_of(t.path / "launcher.2025-03-07.log");
    auto day2 = lines_of(t.path / "launcher.2025-03-08.log");
    ASSERT_EQ(day1.size(), 1u);
    EXPECT_NE(day1[0].find(" first"), std::string::npos);
    ASSERT_EQ(day2.size(), 2u);
    EXPECT_EQ(day2[0], "2025-03-08T00:00:00.000001Z  INFO second");
    EXPECT_NE(day2[1].find(" third"), std::string::npos);
}

TEST(Logging, PrunesOldestDailyFilesByCreationTime) {
    TempDir t;
    // Eleven old files made oldest first; their names sort the other way round, so only creation time
    // (or, without it, modification time) can put them in order.
    std::vector<std::string> old;
    for (int i = 0; i < 11; ++i) {
        std::string name = "launcher.2024-01-" + std::to_string(30 - i) + ".log";
        spit(t.path / name, "x\n");
        timespec times[2] = {{1700000000 + i * 100, 0}, {1700000000 + i * 100, 0}};
        ::utimensat(AT_FDCWD, (t.path / name).c_str(), times, 0);
        old.push_back(name);
        std::this_thread::sleep_for(12ms);  // creation times are kept at timer-tick granularity
    }
    // Not counted: other names, folders and links.
    spit(t.path / "notes.txt", "keep");
    spit(t.path / "launcher.log.bak", "keep");
    fs::create_directory(t.path / "launcher.dir.log");
    fs::create_symlink(t.path / "notes.txt", t.path / "launcher.link.log");

    FakeClock clock;
    auto h = lg::init_logging(t.path, options(clock));
    ASSERT_TRUE(h);
    auto names = names_in(t.path);
    EXPECT_FALSE(names.count(old[0]));
    EXPECT_FALSE(names.count(old[1]));
    for (int i = 2; i < 11; ++i) EXPECT_TRUE(names.count(old[i])) << old[i];
    for (const char* kept : {"notes.txt", "launcher.log.bak", "launcher.dir.log", "launcher.link.log",
                             "launcher.2025-03-07.log"})
        EXPECT_TRUE(names.count(kept)) << kept;
}

TEST(Logging, StartFailuresAndSecondLogger) {
    TempDir t;
    FakeClock clock;
    spit(t.path / "file", "x");
    EXPECT_FALSE(lg::init_logging(t.path / "file" / "logs", options(clock)));  // folder cannot be made
    std::optional<lg::LogHandle> none;
    auto dir = lg::log_directory(none);
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(dir->is_null());

    auto h = lg::init_logging(t.path / "logs", options(clock));
    ASSERT_TRUE(h);
    EXPECT_FALSE(lg::init_logging(t.path / "other", options(clock)));  // one logger per process
    auto shown = lg::log_directory(h);
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(*shown, (t.path / "logs").string());

    lg::LogHandle foreign{nullptr, fs::path(std::string("/logs/\xff"))};
    auto bad = lg::log_directory(foreign);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().is<orv::Error::Msg>());
}

namespace {

bool ended_abnormally(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }

// Runs `fault` in a child with logging into `dir`; the parent then reads the child's log.
template <class F>
std::vector<std::string> run_fault(const fs::path& dir, F fault) {
    EXPECT_EXIT(
        {
            FakeClock clock;
            auto h = lg::init_logging(dir, options(clock));
            if (!h) std::_Exit(0);
            fault();
        },
        ended_abnormally, "");
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        for (auto& l : lines_of(e.path())) out.push_back(l);
    return out;
}

}  // namespace

TEST(PanicHookDeathTest, LogsLocationAndMessageThenEnds) {
    {
        TempDir t;
        const int line = __LINE__ + 1;
        auto lines = run_fault(t.path, [] { ORV_PANIC("presence thread could not start"); });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("ERROR panic location="), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("log_test.cpp:" + std::to_string(line) + " presence thread could not start"),
                  std::string::npos)
            << lines[0];
    }
    {
        TempDir t;
        // An exception leaving a thread ends in std::terminate.
        auto lines = run_fault(t.path, [] { std::thread([] { throw std::runtime_error("escaped"); }).join(); });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("ERROR panic location=unknown escaped"), std::string::npos) << lines[0];
    }
    {
        TempDir t;
        auto lines = run_fault(t.path, [] { std::thread([] { throw 42; }).join(); });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("ERROR panic location=unknown unknown panic"), std::string::npos) << lines[0];
    }
    {
        TempDir t;
        auto lines = run_fault(t.path, [] { std::raise(SIGSEGV); });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("ERROR panic location=unknown fatal signal SIGSEGV"), std::string::npos) << lines[0];
    }
}
