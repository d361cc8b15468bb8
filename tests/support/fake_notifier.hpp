#pragma once
// A notification service in memory: records each toast with its click handler, answers at once (or
// with the failure it is given), and clicks a toast when the test says so.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/toast.hpp"

namespace orv::testing {

class FakeNotifier final : public desktop::Notifier {
  public:
    void show(desktop::ToastContent toast, std::function<void(Result<void>)> done,
              std::function<void()> clicked) override {
        std::optional<std::string> failure;
        {
            std::lock_guard lk(mu_);
            failure = fail_;
            if (!failure) shown_.push_back({std::move(toast), std::move(clicked)});
        }
        if (failure) return done(Error::msg(*failure));
        done(ok());
    }
    std::vector<desktop::ToastContent> shown() const {
        std::lock_guard lk(mu_);
        std::vector<desktop::ToastContent> out;
        for (auto& s : shown_) out.push_back(s.toast);
        return out;
    }
    // The player clicks the i-th toast shown (on the caller's thread, as a system thread would).
    void click(std::size_t i) {
        std::function<void()> f;
        {
            std::lock_guard lk(mu_);
            f = shown_.at(i).clicked;
        }
        f();
    }
    void fail_with(std::optional<std::string> text) {
        std::lock_guard lk(mu_);
        fail_ = std::move(text);
    }

  private:
    struct Shown {
        desktop::ToastContent toast;
        std::function<void()> clicked;
    };
    mutable std::mutex mu_;
    std::vector<Shown> shown_;
    std::optional<std::string> fail_;
};

}  // namespace orv::testing
