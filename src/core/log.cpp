#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/crash.hpp"
#include "platform/file.hpp"

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

namespace orv::log {

Field field(std::string_view name, double v) { return {name, fmt::format("{}", v), false}; }
Field field(std::string_view name, const std::filesystem::path& p) { return {name, p.string(), false}; }
Field field(std::string_view name, const orv::Error& e) { return {name, error_text(e), false}; }

// ---------------------------------------------------------------------------------------------------
// Filter

namespace {

std::optional<Level> level_named(std::string_view s) {
    static constexpr std::pair<std::string_view, Level> kNames[] = {
        {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
        {"warn", Level::Warn},   {"error", Level::Error}, {"off", Level::Off},
    };
    for (auto [name, level] : kNames)
        if (text::iequals_ascii(s, name)) return level;
    return std::nullopt;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view list) {
    Filter f;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view d = text::trim_space(list.substr(start, comma - start));
        start = comma + 1;
        if (d.empty()) continue;
        std::size_t eq = d.find('=');
        if (eq == std::string_view::npos) {
            auto lv = level_named(d);
            if (!lv) return std::nullopt;
            f.directives_.push_back({"", *lv});
            continue;
        }
        std::string_view target = text::trim_space(d.substr(0, eq));
        auto lv = level_named(text::trim_space(d.substr(eq + 1)));
        if (target.empty() || !lv) return std::nullopt;
        f.directives_.push_back({std::string(target), *lv});
    }
    return f;
}

bool Filter::allows(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (target.substr(0, d.target.size()) != d.target) continue;
        // The longest match decides; among equals the later directive wins.
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    if (!best || best->level == Level::Off) return false;
    return level >= best->level;
}

// ---------------------------------------------------------------------------------------------------
// Line format

namespace {

std::string_view level_text(Level l) {
    switch (l) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
        case Level::Off: break;
    }
    return "  OFF";
}

// Control characters would break the one-line-per-event layout; they are written as escapes.
void append_escaped(std::string& out, std::string_view s, bool quoted) {
    for (unsigned char c : s) {
        switch (c) {
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            case '"':
                if (quoted) {
                    out += "\\\"";
                    continue;
                }
                break;
            case '\\':
                if (quoted) {
                    out += "\\\\";
                    continue;
                }
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                    continue;
                }
        }
        out.push_back(static_cast<char>(c));
    }
}

void append_timestamp(std::string& out, SysClock::time_point t) {
    using namespace std::chrono;
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const auto us = duration_cast<microseconds>(t - day).count();
    const auto secs = us / 1'000'000;
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", int(ymd.year()),
                   unsigned(ymd.month()), unsigned(ymd.day()), secs / 3600, secs / 60 % 60, secs % 60,
                   us % 1'000'000);
}

std::string format_line(SysClock::time_point t, Level level, std::string_view message,
                        std::initializer_list<Field> fields) {
    std::string out;
    out.reserve(64 + message.size());
    append_timestamp(out, t);
    out.push_back(' ');
    out += level_text(level);
    out.push_back(' ');
    append_escaped(out, message, false);
    for (const auto& f : fields) {
        out.push_back(' ');
        if (f.name != "message") {
            out += f.name;
            out.push_back('=');
        }
        if (f.quoted) out.push_back('"');
        append_escaped(out, f.value, f.quoted);
        if (f.quoted) out.push_back('"');
    }
    out.push_back('\n');
    return out;
}

std::string file_name_for(SysClock::time_point t) {
    std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
    return fmt::format("launcher.{:04}-{:02}-{:02}.log", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

SysClock::time_point next_midnight(SysClock::time_point t) {
    return std::chrono::floor<std::chrono::days>(t) + std::chrono::days{1};
}

void report(const std::string& what) { std::fputs(("orvellin log: " + what + "\n").c_str(), stderr); }

// Creation time where the file system keeps one, else the last change.
std::int64_t created_at(const fs::path& p) {
    auto fi = platform::file_info(p, false);
    return fi ? fi->created_ns : 0;
}

// Keeps at most max_files - 1 daily files, so the one about to be opened makes max_files.
void prune(const fs::path& dir, std::size_t max_files) {
    struct Entry {
        std::int64_t created;
        fs::path path;
    };
    std::vector<Entry> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        report("cannot list " + dir.string() + ": " + ec.message());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        if (it->symlink_status(sec).type() != fs::file_type::regular) continue;
        std::string name = it->path().filename().string();
        if (!text::is_valid_utf8(name) || name.rfind("launcher", 0) != 0 || name.size() < 3 ||
            name.compare(name.size() - 3, 3, "log") != 0)
            continue;
        files.push_back({created_at(it->path()), it->path()});
    }
    if (max_files == 0 || files.size() < max_files) return;
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
        return a.created != b.created ? a.created < b.created : a.path < b.path;
    });
    const std::size_t remove = files.size() - (max_files - 1);
    for (std::size_t i = 0; i < remove; ++i) {
        std::error_code rec;
        if (!fs::remove(files[i].path, rec) && rec) report("cannot delete " + files[i].path.string() + ": " + rec.message());
    }
}

platform::IoResult<platform::File> open_append(const fs::path& p) {
    return platform::File::open(p, platform::OpenOptions::appending());
}

// The file lines go to; read by the fatal-signal path, which cannot take locks.
std::atomic<const platform::File*> g_signal_file{nullptr};

bool write_all(platform::File& f, std::string_view s) { return f.write_all(s.data(), s.size()).ok(); }

// ---------------------------------------------------------------------------------------------------
// Writer thread with its dropping queue

class Writer {
public:
    Writer(fs::path dir, LogOptions& opts, platform::File file, SysClock::time_point opened)
        : dir_(std::move(dir)), clock_(opts.clock), cap_(opts.queue_lines), max_files_(opts.max_files),
          file_(std::make_unique<platform::File>(std::move(file))), next_roll_(next_midnight(opened)) {
        g_signal_file.store(file_.get());
        thread_ = std::thread([this] { run(); });
    }
    ~Writer() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        g_signal_file.store(nullptr);
    }

    void push(std::string line) {
        {
            std::lock_guard lk(mu_);
            if (queue_.size() >= cap_) return;  // full: the line is dropped, the caller never waits
            queue_.push_back(std::move(line));
            ++queued_;
        }
        cv_.notify_one();
    }

    bool flush_for(std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        const std::uint64_t target = queued_;
        return done_cv_.wait_for(lk, limit, [&] { return written_ >= target; });
    }

private:
    void run() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty() && stop_) break;
            std::deque<std::string> batch;
            batch.swap(queue_);
            lk.unlock();
            write_batch(batch);
            lk.lock();
            written_ += batch.size();
            done_cv_.notify_all();
        }
    }

    void write_batch(const std::deque<std::string>& batch) {
        std::string buf;
        for (const auto& line : batch) {
            SysClock::time_point now = clock_();
            if (now >= next_roll_) {
                if (!buf.empty()) write_all(*file_, buf);
                buf.clear();
                roll(now);
            }
            buf += line;
        }
        if (!buf.empty() && !write_all(*file_, buf)) report("cannot write to the log file");
    }

    void roll(SysClock::time_point now) {
        next_roll_ = next_midnight(now);
        prune(dir_, max_files_);
        const fs::path p = dir_ / file_name_for(now);
        auto f = open_append(p);
        if (!f) {
            report("cannot open " + p.string() + ": " + f.failure().code.message());
            return;  // lines keep going to the previous file
        }
        auto next = std::make_unique<platform::File>(std::move(f).value());
        g_signal_file.store(next.get());
        // The signal path may still hold the old file; it stays open until the next roll.
        retired_ = std::move(file_);
        file_ = std::move(next);
    }

    fs::path dir_;
    std::function<SysClock::time_point()> clock_;
    std::size_t cap_;
    std::size_t max_files_;
    std::unique_ptr<platform::File> file_, retired_;
    SysClock::time_point next_roll_;

    std::mutex mu_;
    std::condition_variable cv_, done_cv_;
    std::deque<std::string> queue_;
    std::uint64_t queued_ = 0, written_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

struct Logger {
    Filter filter;
    std::function<SysClock::time_point()> clock;
    std::unique_ptr<Writer> writer;
};

std::shared_mutex g_mu;
std::shared_ptr<Logger> g_logger;
// Read without a lock by the fatal-signal path only.
std::atomic<const Filter*> g_signal_filter{nullptr};

std::shared_ptr<Logger> current() {
    std::shared_lock lk(g_mu);
    return g_logger;
}

// ---------------------------------------------------------------------------------------------------
// Panic hook

std::atomic<bool> g_panicking{false};
std::terminate_handler g_prev_terminate = nullptr;
bool g_hook_installed = false;

std::string exception_text(std::exception_ptr ep) {
    if (!ep) return "unknown panic";
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? s : "unknown panic";
    } catch (...) {
    }
    return "unknown panic";
}

void log_panic(std::string_view location, std::string_view message) {
    event(Level::Error, kLogging, "panic", {display("location", std::string(location)), display("message", std::string(message))});
    flush_for(std::chrono::seconds(2));
}

void on_terminate() {
    if (!g_panicking.exchange(true)) log_panic("unknown", exception_text(std::current_exception()));
    if (g_prev_terminate) g_prev_terminate();
    std::abort();
}

// Async-signal-safe pieces: no allocation, no locks.
char* put_str(char* p, char* end, const char* s) {
    while (*s && p < end) *p++ = *s++;
    return p;
}
char* put_num(char* p, char* end, unsigned long long v, int width) {
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 24);
    while (n < width && n < 24) tmp[n++] = '0';
    while (n > 0 && p < end) *p++ = tmp[--n];
    return p;
}

void write_signal_line(const char* signal_name) {
    const Filter* f = g_signal_filter.load();
    const platform::File* file = g_signal_file.load();
    if (!f || !file || !f->allows(Level::Error, kLogging)) return;
    const platform::WallTime ts = platform::wall_clock_signal_safe();
    // Civil date from days since the epoch (proleptic Gregorian).
    long long z = ts.seconds / 86400 + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    long long sod = ts.seconds % 86400;
    char buf[256];
    char* p = buf;
    char* end = buf + sizeof buf;
    p = put_num(p, end, static_cast<unsigned long long>(y), 4);
    p = put_str(p, end, "-");
    p = put_num(p, end, m, 2);
    p = put_str(p, end, "-");
    p = put_num(p, end, d, 2);
    p = put_str(p, end, "T");
    p = put_num(p, end, static_cast<unsigned long long>(sod / 3600), 2);
    p = put_str(p, end, ":");
    p = put_num(p, end, static_cast<unsigned long long>(sod / 60 % 60), 2);
    p = put_str(p, end, ":");
    p = put_num(p, end, static_cast<unsigned long long>(sod % 60), 2);
    p = put_str(p, end, ".");
    p = put_num(p, end, static_cast<unsigned long long>(ts.nanoseconds / 1000), 6);
    p = put_str(p, end, "Z ERROR panic location=unknown fatal signal ");
    p = put_str(p, end, signal_name);
    p = put_str(p, end, "\n");
    file->write_signal_safe(buf, static_cast<std::size_t>(p - buf));
}

void on_fatal_signal(const char* signal_name) {
    if (!g_panicking.exchange(true)) write_signal_line(signal_name);
}

void install_hook() {
    g_prev_terminate = std::set_terminate(on_terminate);
    platform::install_fatal_signal_hook(on_fatal_signal);
    g_hook_installed = true;
}

void remove_hook() {
    if (!g_hook_installed) return;
    std::set_terminate(g_prev_terminate);
    platform::remove_fatal_signal_hook();
    g_hook_installed = false;
}

// Owns the installed logger; its release stops the writer after the queued lines are written.
struct Guard {
    ~Guard() {
        std::shared_ptr<Logger> l;
        {
            std::unique_lock lk(g_mu);
            l = std::move(g_logger);
            g_signal_filter.store(nullptr);
            remove_hook();
        }
        // The writer drains on destruction; emitters still holding the logger finish first.
        l.reset();
    }
};

}  // namespace

bool running() { return current() != nullptr; }

bool enabled(Level level, std::string_view target) {
    auto l = current();
    return l && l->filter.allows(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    auto l = current();
    if (!l || !l->filter.allows(level, target)) return;
    l->writer->push(format_line(l->clock(), level, message, fields));
}

std::optional<LogHandle> init_logging(const fs::path& dir) { return init_logging(dir, LogOptions{}); }

std::optional<LogHandle> init_logging(const fs::path& dir, LogOptions opts) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::nullopt;

    // Unset, not text, or any directive malformed: the defaults.
    std::optional<Filter> filter;
    if (auto v = opts.env(kFilterEnv); v && text::is_valid_utf8(*v)) filter = Filter::parse(*v);
    if (!filter) filter = Filter::parse(kDefaultFilter);

    const SysClock::time_point now = opts.clock();
    prune(dir, opts.max_files);
    const fs::path file = dir / file_name_for(now);
    auto opened = open_append(file);
    if (!opened) {
        fs::create_directories(dir, ec);
        opened = open_append(file);
        if (!opened) return std::nullopt;
    }

    std::unique_lock lk(g_mu);
    if (g_logger) return std::nullopt;
    auto logger = std::make_shared<Logger>();
    logger->filter = std::move(*filter);
    logger->clock = opts.clock;
    try {
        logger->writer = std::make_unique<Writer>(dir, opts, std::move(opened).value(), now);
    } catch (const std::system_error&) {  // the thread could not start
        return std::nullopt;
    }
    g_logger = logger;
    g_signal_filter.store(&logger->filter);
    install_hook();
    g_panicking.store(false);
    return LogHandle{std::make_shared<Guard>(), dir};
}

bool flush_for(std::chrono::milliseconds limit) {
    auto l = current();
    return !l || l->writer->flush_for(limit);
}

void flush() { flush_for(std::chrono::seconds(2)); }

Result<nlohmann::json> log_directory(const std::optional<LogHandle>& handle) {
    if (!handle) return nlohmann::json(nullptr);
    nlohmann::json j = handle->dir.string();
    try {
        (void)j.dump();
    } catch (const std::exception& ex) {
        return Error::msg(ex.what());
    }
    return j;
}

void panic(std::string_view message, const char* file, int line) {
    const std::string location = fmt::format("{}:{}", file, line);
    if (!g_panicking.exchange(true)) log_panic(location, message.empty() ? "unknown panic" : message);
    // What the default handler would say, then the end.
    std::fputs(fmt::format("panic at {}: {}\n", location, message).c_str(), stderr);
    std::abort();
}

}  // namespace orv::log
