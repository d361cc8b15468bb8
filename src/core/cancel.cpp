#include "core/cancel.hpp"

namespace orv {

asio::awaitable<void> until_cancelled(JobControl& c, std::function<void()> on_cancel) {
    for (;;) {
        const std::uint64_t seen = c.waiters.generation();
        if (c.cancelled.load()) break;
        co_await c.waiters.wait_changed(seen);
    }
    if (on_cancel) on_cancel();
}

bool is_abort(std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const asio::multiple_exceptions& m) {
        return is_abort(m.first_exception());
    } catch (const std::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

namespace {
asio::awaitable<Result<void>> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
    co_return ok();
}
}  // namespace

asio::awaitable<Result<void>> sleep_or_cancelled(JobControl& c, std::chrono::steady_clock::duration d) {
    co_return co_await or_cancelled(c, sleep_for(d));
}

}  // namespace orv
