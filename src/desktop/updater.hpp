#pragma once
// The updater: reads a release manifest at one address, compares versions, picks this platform's
// installer, downloads it with hooks and checks its minisign signature, and hands it over to run.
// It makes its own requests with a client of its own (its own user agent), never the shared one.
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "net/http_client.hpp"

namespace orv::desktop {

inline constexpr std::string_view kSelfUpdateTarget = "orvellin_launcher_lib::selfupdate";

inline constexpr std::string_view kBuildArch =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#else
    "unknown";
#endif

// A semantic version (2.0): precedence compares major, minor, patch, then pre-release identifiers;
// build metadata is kept for the text but never compared.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
    std::string build;
    std::string text() const;
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};
std::optional<SemVer> parse_semver(std::string_view text);

// An RFC 3339 date and time, kept with the offset it was given in.
struct ReleaseDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
    int offset_seconds = 0;
    // "2025-06-01 9:05:00.0 +00:00:00"
    std::string text() const;
};
// The reason of a refusal is the error's text.
Result<ReleaseDate> parse_rfc3339(std::string_view text);

// The platform key parts: "{target}-{arch}-{kind}" first, then "{target}-{arch}".
struct PlatformKey {
    std::string target = "linux";
    std::string arch = std::string(kBuildArch);
    std::string kind = ORV_INSTALLER_KIND;
};

// What a manifest offers beyond the running version.
struct FoundUpdate {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<ReleaseDate> date;
    std::string download_url;
    std::string signature;
    nlohmann::json manifest;  // as received
};

// Reads a manifest: none when its version is not newer than `current`. Failures carry the
// updater's description.
Result<std::optional<FoundUpdate>> read_manifest(const nlohmann::json& manifest, const SemVer& current,
                                                 const PlatformKey& platform);

// Addresses of the endpoint list that parse as absolute addresses, in order.
std::vector<std::string> parse_endpoint_urls(const std::vector<std::string>& configured);

// Limits of the updater's own requests. The product's values; tests shrink them.
struct UpdaterTuning {
    std::chrono::milliseconds manifest_limit{30'000};  // a hung endpoint must not block the next one
    std::uint64_t max_installer_bytes = 512ull << 20;
};

// Called with each chunk's length and the response's Content-Length; then once at the body's end.
using ChunkHook = std::function<void(std::size_t length, std::optional<std::uint64_t> content_length)>;
using FinishedHook = std::function<void()>;

class Updater {
  public:
    Updater(net::HttpClient http, UpdaterTuning tuning, PlatformKey platform)
        : http_(std::move(http)), tuning_(tuning), platform_(std::move(platform)) {}

    // The updater's client: its own user agent; `ca_file` (tests only) replaces the system's roots.
    static Result<Updater> build(const std::string& ca_file = {}, UpdaterTuning tuning = {},
                                 PlatformKey platform = {});

    // One manifest request at `endpoint` (https only). Status 204 is no update.
    asio::awaitable<Result<std::optional<FoundUpdate>>> check(const std::string& endpoint, const SemVer& current);

    // The installer bytes, once they are complete and their signature holds with `pubkey`.
    asio::awaitable<Result<std::string>> download(const FoundUpdate& update, const std::string& pubkey,
                                                  ChunkHook on_chunk, FinishedHook on_finished);

  private:
    net::HttpClient http_;
    UpdaterTuning tuning_;
    PlatformKey platform_;
};

// How the verified installer is handed over to run.
struct InstallSteps {
    std::filesystem::path temp_parent;        // the private folder is made here
    std::string install_mode;                 // "passive": "/P" and "/R"
    std::vector<std::string> launcher_args;   // the launcher's own, without the program path
    std::function<void()> hand_over;          // exit hooks and the single-instance lock
    std::function<void()> take_back;          // the lock again, when the installer did not start
    std::function<void()> exit;               // ends the process with 0
};

// Writes an ELF executable, or the one ELF file a zip archive holds, into `dir` ready to run: its path.
// Anything else is "invalid updater binary format".
Result<std::filesystem::path> place_installer(const std::string& bytes, const std::filesystem::path& dir);

// Writes the installer into a fresh private folder, hands over, starts it detached with the mode's
// switches, "/UPDATE", "/ARGS" and the launcher's arguments, then exits. Returns only with a failure,
// after which nothing it wrote is left.
Result<void> install_update(std::string bytes, const InstallSteps& steps);

}  // namespace orv::desktop
