#pragma once
// Structured events: a level, a message and named fields, under a target (module path).
// Filtering and formatting happen on the emitting thread; one writer thread does the file I/O.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/env.hpp"
#include "core/result.hpp"

namespace orv::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// A field value is either plain (numbers, booleans, values passed for display) or quoted text.
struct Field {
    std::string_view name;
    std::string value;
    bool quoted = false;
};

inline Field field(std::string_view name, std::string_view v) { return {name, std::string(v), true}; }
inline Field field(std::string_view name, const char* v) { return {name, std::string(v), true}; }
inline Field field(std::string_view name, const std::string& v) { return {name, v, true}; }
inline Field field(std::string_view name, bool v) { return {name, v ? "true" : "false", false}; }
template <std::integral T>
    requires(!std::same_as<T, bool>)
Field field(std::string_view name, T v) { return {name, std::to_string(v), false}; }
Field field(std::string_view name, double v);
Field field(std::string_view name, const std::filesystem::path& p);  // shown as it is
Field field(std::string_view name, const orv::Error& e);             // the full text
// A composed text shown as it is, without quotes.
inline Field display(std::string_view name, std::string v) { return {name, std::move(v), false}; }

// True while a logger is installed (between init_logging and the release of its handle).
bool running();
bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Error, t, m, f); }

// Targets: the program's module paths.
inline constexpr std::string_view kRoot = "orvellin_launcher_lib";
inline constexpr std::string_view kError = "orvellin_launcher_lib::error";
inline constexpr std::string_view kLogging = "orvellin_launcher_lib::logging";
inline constexpr std::string_view kSettings = "orvellin_launcher_lib::settings";
inline constexpr std::string_view kHttp = "orvellin_launcher_lib::http";
inline constexpr std::string_view kConfig = "orvellin_launcher_lib::config";
inline constexpr std::string_view kDownload = "orvellin_launcher_lib::download";
inline constexpr std::string_view kVerify = "orvellin_launcher_lib::verify";
inline constexpr std::string_view kExtract = "orvellin_launcher_lib::extract";
inline constexpr std::string_view kTact = "orvellin_launcher_lib::tact";
inline constexpr std::string_view kTactInstall = "orvellin_launcher_lib::tact::install";
inline constexpr std::string_view kTactCasc = "orvellin_launcher_lib::tact::casc";
inline constexpr std::string_view kOrvellinId = "orvellin_launcher_lib::orvellin_id";
inline constexpr std::string_view kOrvellinIdStore = "orvellin_launcher_lib::orvellin_id::store";
inline constexpr std::string_view kOrvellinIdGame = "orvellin_launcher_lib::orvellin_id::game";

// The `log` field of App: while it exists the writer thread runs.
struct LogHandle {
    std::shared_ptr<void> guard;
    std::filesystem::path dir;
};

// Environment variable holding the filter directives.
inline constexpr const char* kFilterEnv = "ORVELLIN_LOG";
inline constexpr std::string_view kDefaultFilter = "warn,orvellin_launcher_lib=info";

// What init_logging takes from the world; tests bring their own clock, environment and limits.
struct LogOptions {
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    EnvLookup env = process_env();
    std::size_t queue_lines = 128000;  // lines waiting for the writer; more are dropped
    std::size_t max_files = 10;        // daily files kept in the folder
};

// Starts logging into `dir`; none on any failure (silently). Also installs the panic hook.
// Releasing the handle's guard writes what is queued, stops the writer and removes the hook.
std::optional<LogHandle> init_logging(const std::filesystem::path& dir);
std::optional<LogHandle> init_logging(const std::filesystem::path& dir, LogOptions options);

// Writes what is queued; bounded wait. Used before exit and restart.
void flush();
bool flush_for(std::chrono::milliseconds limit);

// The answer of log_directory: the folder as a JSON string, or null without a log. A folder name that is
// not Unicode text fails with the JSON writer's own text.
Result<nlohmann::json> log_directory(const std::optional<LogHandle>& handle);

// A directive list such as "warn,orvellin_launcher_lib::download=debug"; none when any directive is malformed.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view directives);
    bool allows(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;  // empty: every target
        Level level;
    };
    std::vector<Directive> directives_;
};

// Logs ERROR "panic" {location, message}, writes what is queued and ends the process the way the
// previous handler would (a report on stderr, then abort). Never returns.
[[noreturn]] void panic(std::string_view message, const char* file, int line);

}  // namespace orv::log

// A fatal internal fault at this source line: logged as "panic", then the process ends.
#define ORV_PANIC(msg) ::orv::log::panic((msg), __FILE__, __LINE__)
