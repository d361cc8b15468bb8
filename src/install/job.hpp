#pragma once
// The install, update and repair jobs: the commands that start and steer them, the job task and its
// progress ticker.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "catalog/load.hpp"
#include "core/job.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "download/manifest.hpp"
#include "install/jobs.hpp"
#include "install/state.hpp"
#include "platform/keep_awake.hpp"
#include "shell/ipc.hpp"

namespace orv::install {

enum class JobMode { Install, Update, Repair };

// "install", "update" or "repair", exactly.
std::optional<JobMode> parse_job_mode(std::string_view text);
std::string_view job_mode_name(JobMode m);

// Sends an event to every window.
using EmitFn = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

// What a job's body gets from the job task.
struct JobContext {
    catalog::Game game;
    std::filesystem::path root;
    Settings settings;
    std::shared_ptr<JobControl> job;
    std::string game_id;
    JobMode mode = JobMode::Install;
    std::shared_ptr<download::PendingStamps> pending;
};

// The work of a job (planning and downloading); its result is the job's outcome.
using JobBody = std::function<asio::awaitable<Result<void>>(const JobContext&)>;

// The shared state and services a job uses. `keep_alive` holds whatever owns the references for as
// long as the detached job task runs.
struct JobServices {
    InstallStateStore& states;
    JobsMap& jobs;
    SharedSettings& settings;
    std::filesystem::path settings_path;
    const catalog::CatalogSlot& catalog;
    asio::any_io_executor executor;
    EmitFn emit;
    JobBody body;
    std::shared_ptr<void> keep_alive;
    std::chrono::milliseconds tick = std::chrono::milliseconds(200);
    // Asked for a hold while a job runs, when the player's settings want the system kept awake.
    const platform::KeepAwake* keep_awake = &platform::system_keep_awake();
    // Where the state flushes run: each waits for a sync of the file system. Inline when unset.
    asio::thread_pool* blocking = nullptr;
};

struct StartArgs {
    std::string game_id;
    JobMode mode = JobMode::Install;
    std::optional<std::filesystem::path> install_path;
};

// Answers once the job task is started; the job's outcome arrives as events.
asio::awaitable<Result<nlohmann::ordered_json>> start_job(JobServices s, StartArgs args);
// What the invalid-argument answer names as the accepted `mode` values.
extern const std::string kModeExpected;
asio::awaitable<Result<nlohmann::ordered_json>> cmd_start_job(JobServices s, shell::Invoke inv);
Result<nlohmann::ordered_json> cmd_pause_job(const JobsMap& jobs, const shell::Invoke& inv);
Result<nlohmann::ordered_json> cmd_cancel_job(const JobsMap& jobs, const shell::Invoke& inv);

// The job task: ticker, body, settling of the install state, then it leaves `jobs` and reports.
// Whatever the body does (an error, an exception), the job leaves `jobs` and "download://finished" goes out.
asio::awaitable<void> run_job(JobServices s, JobContext ctx);

void emit_progress(const EmitFn& emit, const ProgressSnapshot& snap, std::string_view game_id);

}  // namespace orv::install
