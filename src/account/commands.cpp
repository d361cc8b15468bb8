/*
 * Answers the cancel command with the result of cancel_pending_sign_in, wrapped as JSON.
 */
#include "account/commands.hpp"

using json = nlohmann::ordered_json;

namespace orv::account {

Result<json> cmd_orvellin_id_cancel(PendingSignIn& pending, const shell::Invoke&) {
    return json(cancel_pending_sign_in(pending));
}

}  // namespace orv::account
