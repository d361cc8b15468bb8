#pragma once
// The application state shared by every command, window handler and background task: the states the
// subsystems own and the shared services. Included by src/app only.
#include <filesystem>
#include <memory>
#include <optional>

#include "account/state.hpp"
#include "account/tuning.hpp"
#include "addons/state.hpp"
#include "catalog/load.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "desktop/selfupdate.hpp"
#include "desktop/services.hpp"
#include "desktop/toast.hpp"
#include "install/jobs.hpp"
#include "install/state.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "site/public.hpp"
#include "site/site.hpp"

namespace orv::app {

struct App {
    std::optional<log::LogHandle> log;
    std::filesystem::path data_dir;
    std::filesystem::path settings_path;
    SharedSettings settings;
    account::LoginStore login;      // account.json
    std::shared_ptr<account::SessionStore> session;  // orvellin-id.json, read on demand
    account::PendingSignIn pending_sign_in;
    account::Tuning account_tuning;
    install::InstallStateStore install_states;  // the state folder
    install::JobsMap jobs;
    net::HttpClient http;
    catalog::CatalogSlot catalog;
    addons::AddonsLock addons_lock;
    addons::AddonsConfig addons_config;  // built-in hosts, key and time limits of the addon commands
    site::SiteConfig site_config;  // the site origin and time limits of the signed requests
    site::PublicTuning public_tuning;  // time limits of the public site requests
    desktop::UpdateCancel update_cancel;
    desktop::SelfUpdateOptions self_update;  // the updater's build settings (tests: their CA)
    desktop::Toasts toasts;
    // Build settings the signed documents and the upstream road use; tests bring their own.
    std::string content_signing_key;  // the catalog's and the mirror manifest's
    std::string patch_service_base;   // the content network's patch service
    // The async runtime the asynchronous commands and background tasks run on.
    std::shared_ptr<Runtime> runtime;
    EnvLookup env = process_env();

    explicit App(net::HttpClient client) : http(std::move(client)) {}
};

}  // namespace orv::app
