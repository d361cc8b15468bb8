#pragma once
// Waits that a job's cancel interrupts. The job's flag is not an Asio cancellation, so each wait is
// raced against a task that finishes only once the flag is set.
#include <chrono>
#include <functional>
#include <optional>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/job.hpp"
#include "core/result.hpp"

namespace orv {

// Completes only once the job is cancelled, then runs `on_cancel` (may be empty).
asio::awaitable<void> until_cancelled(JobControl& c, std::function<void()> on_cancel = {});

namespace detail {
// Boxed: co_spawn needs a default value, which a Result of a value does not have.
template <class T>
asio::awaitable<std::optional<Result<T>>> race_cancel(JobControl& c, asio::awaitable<Result<T>> op,
                                                      std::function<void()> on_cancel) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (std::move(op) || until_cancelled(c, std::move(on_cancel)));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    co_return Result<T>(Error::cancelled());
}
}  // namespace detail

// The operation's result, or Cancelled as soon as the job is cancelled (the operation is then
// cancelled and awaited). The race runs on a strand of its own: the loser's cancellation and the
// winner's completion must never run on two threads at once.
template <class T>
asio::awaitable<Result<T>> or_cancelled(JobControl& c, asio::awaitable<Result<T>> op,
                                        std::function<void()> on_cancel = {}) {
    if (c.cancelled.load()) co_return Error::cancelled();
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto r = co_await asio::co_spawn(strand, detail::race_cancel(c, std::move(op), std::move(on_cancel)),
                                     asio::use_awaitable);
    co_return std::move(*r);
}

// An exception that only says the awaiting task was cancelled (also when both sides of a race say so).
bool is_abort(std::exception_ptr ep);

// Sleeps; Cancelled when the job is cancelled first.
asio::awaitable<Result<void>> sleep_or_cancelled(JobControl& c, std::chrono::steady_clock::duration d);

}  // namespace orv
