#pragma once
// The launcher's own update: which manifest addresses are asked and in which order, where the
// installer comes from, what the page is told and what is logged. The updater does the requests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "desktop/services.hpp"
#include "desktop/updater.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"

namespace orv::desktop {

inline constexpr std::string_view kUpdateProgressEvent = "launcher://update-progress";

// Build-time settings of the updater beyond the application context. The product's values; tests
// bring their own CA and shrink the stall window.
struct SelfUpdateOptions {
    std::string ca_file;  // tests only: the roots the updater's client trusts
    std::chrono::milliseconds stall_window{15'000};
    UpdaterTuning tuning;
    PlatformKey platform;
};

// The endpoint list of the updater settings (empty without them).
std::vector<std::string> updater_endpoints(const std::optional<shell::UpdaterConfig>& config);

struct NoUpdate {};
using EndpointOutcome = std::variant<NoUpdate, FoundUpdate>;

// One endpoint: failures are Msg "не удалось проверить обновления: {}". The found update's address is
// rebased onto the endpoint's folder.
asio::awaitable<Result<EndpointOutcome>> check_one_endpoint(Updater& updater, const std::string& endpoint,
                                                            const SemVer& current);

// The download address under the endpoint's folder, by the manifest address's last path segment.
std::string rebase_download_url(const std::string& endpoint, const std::string& manifest_url);

// What the update commands take of the application.
struct SelfUpdateServices {
    std::optional<shell::UpdaterConfig> config;
    std::string current_version;
    SelfUpdateOptions options;
    // "launcher://update-progress" to every window.
    std::function<void(const nlohmann::ordered_json&)> emit_progress;
    // Hands the verified installer over; returns only with a failure.
    std::function<Result<void>(std::string installer)> install;
};

// LauncherUpdateInfo, or the last failure.
asio::awaitable<Result<nlohmann::ordered_json>> check_launcher_update(const SelfUpdateServices& services);

// Null when the install returned without a failure; "загрузка отменена" when `cancel` is woken first.
asio::awaitable<Result<nlohmann::ordered_json>> install_launcher_update(SelfUpdateServices services,
                                                                        UpdateCancel& cancel);

nlohmann::ordered_json update_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total, bool done);
void emit_update_progress(const shell::AppHandle& app, std::uint64_t downloaded, std::optional<std::uint64_t> total,
                          bool done);

}  // namespace orv::desktop
