#pragma once
// The desktop state that App holds and what start-up and the commands need of desktop integration.
// Until a helper is built it gives the neutral answer noted beside it.
#include <cstdint>
#include <optional>
#include <string>

#include "catalog/load.hpp"
#include "core/result.hpp"
#include "runtime/notify.hpp"
#include "shell/app.hpp"

namespace orv::desktop {

// Woken by cancel_launcher_update; a wake-up is not stored.
using UpdateCancel = Notify;

// Raises a notification; the system's refusal comes back as Msg. (Until then: Msg "функция пока недоступна".)
Result<void> show_toast(const shell::AppHandle& app, const std::string& title, const std::string& body,
                        std::optional<std::uint64_t> friend_id);

// Started once at start on a detached thread; the catalog lives as long as the process. (Until then:
// nothing.)
void start_presence(const shell::AppHandle& app, const catalog::CatalogSlot& catalog);

}  // namespace orv::desktop
