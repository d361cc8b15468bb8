#pragma once
// The cancel channel of a browser sign-in: one boolean, true when cancelled. The sender is shared (the
// pending slot holds it); when its last holder lets go the channel closes, which counts as a cancel.
#include <memory>
#include <mutex>

#include "runtime/watch.hpp"

namespace orv::account {

class CancelSender {
public:
    explicit CancelSender(std::shared_ptr<Watch<bool>> w) : w_(std::move(w)) {}
    ~CancelSender() { w_->close(); }
    CancelSender(const CancelSender&) = delete;
    CancelSender& operator=(const CancelSender&) = delete;

    void send(bool v) const { w_->send(v); }
    const std::shared_ptr<Watch<bool>>& channel() const { return w_; }

private:
    std::shared_ptr<Watch<bool>> w_;
};

using SignInCancel = std::shared_ptr<CancelSender>;
using CancelReceiver = std::shared_ptr<Watch<bool>>;

struct CancelChannel {
    SignInCancel sender;
    CancelReceiver receiver;
};
inline CancelChannel make_cancel_channel() {
    auto w = std::make_shared<Watch<bool>>(false);
    return {std::make_shared<CancelSender>(w), w};
}

// The sign-in waiting for its redirect, if any.
struct PendingSignIn {
    std::mutex mu;
    SignInCancel sender;
};

// Sends true; never blocks.
inline void cancel_sign_in(const SignInCancel& sender) {
    if (sender) sender->send(true);
}

// Takes the pending sender out, cancels it and lets it go; false when none was pending.
inline bool cancel_pending_sign_in(PendingSignIn& pending) {
    SignInCancel sender;
    {
        std::lock_guard lk(pending.mu);
        sender = std::move(pending.sender);
        pending.sender.reset();
    }
    if (!sender) return false;
    cancel_sign_in(sender);
    return true;
}

}  // namespace orv::account
