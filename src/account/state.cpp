/*
 * Sends true through a sign-in cancel handle, and nothing through an empty one.
 */
#include "account/state.hpp"

namespace orv::account {

void cancel_sign_in(const SignInCancel& sender) {
    if (sender) sender->send(true);
}

}  // namespace orv::account
