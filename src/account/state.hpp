#pragma once
// The state of account and game launch that App holds: the two login stores and the pending sign-in.
#include <filesystem>

#include "account/session_store.hpp"
#include "account/sign_in_cancel.hpp"

namespace orv::account {

// The e-mail-and-password login: account.json in the data directory. (Filled in as the account
// subsystem is built: the saved login behind its lock joins it then.)
struct LoginStore {
    std::filesystem::path path;
};

}  // namespace orv::account
