#include "account/commands.hpp"

using json = nlohmann::ordered_json;

namespace orv::account {

Result<json> cmd_orvellin_id_cancel(PendingSignIn& pending, const shell::Invoke&) {
    std::lock_guard lk(pending.mu);
    auto sender = std::move(pending.sender);
    pending.sender.reset();
    if (!sender) return json(false);
    cancel_sign_in(sender);
    return json(true);
}

}  // namespace orv::account
