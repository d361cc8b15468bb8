#pragma once
// Latest-value cell: senders overwrite, readers take a copy or wait for the
// next change. Readers that fall behind see only the newest value.

#include "runtime/notify.hpp"

#include <asio.hpp>

#include <cstdint>
#include <mutex>
#include <utility>

namespace orv {

template <class T>
class Watch {
public:
  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}

  void send(T v) {
    {
      std::lock_guard lk(mu_);
      value_ = std::move(v);
    }
    changed_.notify_all();
  }

  // No sender is left: waiters wake, and closed() stays true. Sends after it still store the value.
  void close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  T borrow() const {
    std::lock_guard lk(mu_);
    return value_;
  }

  // Read before borrow(): a send in between then only costs an extra wake.
  std::uint64_t version() const { return changed_.generation(); }

  // Waits until the version moves past `seen`, updates it and returns the
  // value current at that moment. Cancellable.
  asio::awaitable<T> changed(std::uint64_t& seen) {
    seen = co_await changed_.wait_changed(seen);
    co_return borrow();
  }

private:
  mutable std::mutex mu_;
  T value_;
  bool closed_ = false;
  Notify changed_;
};

}  // namespace orv
