#pragma once
// The state of account and game launch that App holds: the two login stores and the pending sign-in.
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "account/session_store.hpp"
#include "account/sign_in_cancel.hpp"
#include "platform/secret.hpp"

namespace orv::account {

namespace auth {
// The record of account.json, keys in file order; `ticket` is standard base64 of the protected ticket.
struct Saved {
    std::string email;
    std::string server;
    std::string ticket;
    bool operator==(const Saved&) const = default;
};
}  // namespace auth

// The e-mail-and-password login: account.json in the data directory and the saved record, whose lock
// is held only to copy or replace it.
struct LoginStore {
    std::filesystem::path path;
    std::optional<platform::SecretProtector> protector;  // none: nothing can be saved or read
    mutable std::shared_mutex mutex;                     // guards `saved`
    std::mutex file_mutex;  // one writer or remover of account.json at a time, with the record it matches
    std::optional<auth::Saved> saved;
};

}  // namespace orv::account
