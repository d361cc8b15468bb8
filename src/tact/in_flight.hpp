#pragma once
// Overlapping requests whose results are handled one at a time, in the order they finish.
// Each task runs on a strand of its own with a cancellation signal; abandoning the rest cancels
// them and waits until every one has ended, so nothing they hold outlives the caller's frame.
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "core/cancel.hpp"
#include "core/result.hpp"
#include "runtime/notify.hpp"

namespace orv::tact {

// T is a Result<...>: a task that throws ends as Cancelled (an abort) or as a Msg.
template <class T>
class InFlight {
    struct State {
        std::mutex mu;
        std::deque<std::pair<std::size_t, T>> done;  // (tag, result)
        std::size_t running = 0;  // started, not ended
        struct Task {
            asio::strand<asio::any_io_executor> strand;
            std::shared_ptr<asio::cancellation_signal> signal;
            bool ended = false;
        };
        std::vector<Task> tasks;
        Notify changed;
    };

public:
    explicit InFlight(asio::any_io_executor ex) : ex_(std::move(ex)), st_(std::make_shared<State>()) {}
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    // `tag` comes back with the result (a list position, say).
    void start(std::size_t tag, asio::awaitable<T> task) {
        auto strand = asio::make_strand(ex_);
        auto sig = std::make_shared<asio::cancellation_signal>();
        std::size_t at = 0;
        {
            std::lock_guard lk(st_->mu);
            ++st_->running;
            ++pending_;
            at = st_->tasks.size();
            st_->tasks.push_back({strand, sig});
        }
        asio::co_spawn(strand, boxed(std::move(task)),
                       asio::bind_cancellation_slot(sig->slot(), [st = st_, sig, at, tag](std::exception_ptr ep, std::optional<T> r) {
                           std::unique_lock lk(st->mu);
                           st->tasks[at].ended = true;
                           if (ep || !r) r.emplace(ep && !is_abort(ep) ? Error::msg("сбой задачи загрузки") : Error::cancelled());
                           st->done.emplace_back(tag, std::move(*r));
                           --st->running;
                           lk.unlock();
                           st->changed.notify_all();
                       }));
    }

    // Started and not yet taken by next().
    std::size_t pending() const { return pending_; }

    // The next finished result; only while pending() > 0.
    asio::awaitable<std::pair<std::size_t, T>> next() {
        for (;;) {
            const std::uint64_t seen = st_->changed.generation();
            {
                std::lock_guard lk(st_->mu);
                if (!st_->done.empty()) {
                    auto r = std::move(st_->done.front());
                    st_->done.pop_front();
                    --pending_;
                    co_return r;
                }
            }
            co_await st_->changed.wait_changed(seen);
        }
    }

    // Cancels every task still running and waits for all of them; their results are dropped.
    asio::awaitable<void> abandon() {
        {
            std::lock_guard lk(st_->mu);
            // The emit runs on the task's strand, where its completion runs too: an ended task's
            // slot is never touched.
            for (std::size_t i = 0; i < st_->tasks.size(); ++i) {
                if (st_->tasks[i].ended) continue;
                asio::post(st_->tasks[i].strand, [st = st_, i] {
                    std::unique_lock lk(st->mu);
                    if (st->tasks[i].ended) return;
                    auto sig = st->tasks[i].signal;
                    lk.unlock();
                    sig->emit(asio::cancellation_type::terminal);
                });
            }
        }
        for (;;) {
            const std::uint64_t seen = st_->changed.generation();
            {
                std::lock_guard lk(st_->mu);
                if (st_->running == 0) {
                    st_->done.clear();
                    pending_ = 0;
                    co_return;
                }
            }
            co_await st_->changed.wait_changed(seen);
        }
    }

private:
    // co_spawn needs a default value for a task that throws.
    static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> task) { co_return co_await std::move(task); }

    asio::any_io_executor ex_;
    std::shared_ptr<State> st_;
    std::size_t pending_ = 0;  // touched by the owning task only
};

}  // namespace orv::tact
