#pragma once
// Command bodies of desktop integration and self-update.
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "desktop/services.hpp"
#include "desktop/toast.hpp"
#include "shell/ipc.hpp"

namespace orv::desktop {

// Hands the call's resolver to the toast's answer: the dispatcher answers only a failure returned here.
Result<nlohmann::ordered_json> cmd_show_notification(const Toasts& toasts, const shell::Invoke& inv);
Result<nlohmann::ordered_json> cmd_cancel_launcher_update(UpdateCancel& update_cancel, const shell::Invoke& inv);
Result<nlohmann::ordered_json> cmd_restart_launcher(const shell::Invoke& inv);
Result<nlohmann::ordered_json> cmd_tray_words(const shell::Invoke& inv);

}  // namespace orv::desktop
