#pragma once
// Command bodies of account and game launch.
#include <nlohmann/json.hpp>

#include "account/state.hpp"
#include "core/result.hpp"
#include "shell/ipc.hpp"

namespace orv::account {

Result<nlohmann::ordered_json> cmd_orvellin_id_cancel(PendingSignIn& pending, const shell::Invoke& inv);

}  // namespace orv::account
