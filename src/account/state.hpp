#pragma once
// The state of account and game launch that App holds: the two login stores and the pending sign-in.
#include <filesystem>
#include <memory>
#include <mutex>

#include "runtime/watch.hpp"

namespace orv::account {

// The e-mail-and-password login: account.json in the data directory. (Filled in as the account
// subsystem is built: the saved login behind its lock joins it then.)
struct LoginStore {
    std::filesystem::path path;
};

// The account session: orvellin-id.json in the data directory, read on demand. (Filled in as the
// account subsystem is built: the cached session behind its async mutex joins it then.)
struct SessionStore {
    std::filesystem::path path;
};

// The cancel channel of a browser sign-in in progress: sending true ends it as cancelled.
using SignInCancel = std::shared_ptr<Watch<bool>>;

struct PendingSignIn {
    std::mutex mu;
    SignInCancel sender;
};

// Sends true on the sign-in's cancel channel; never blocks.
void cancel_sign_in(const SignInCancel& sender);

}  // namespace orv::account
