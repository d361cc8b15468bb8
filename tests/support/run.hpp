#pragma once
// Runs a coroutine to its end and hands back its value (an exception it throws comes out here):
// `run` on a fresh io_context of the calling thread, `run_on` on an executor that other threads run,
// such as a runtime's.
#include <functional>
#include <future>
#include <optional>
#include <type_traits>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace orv::testing {

namespace detail {
// The value travels in an optional, so a T without a default constructor can come back too.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> task) {
    co_return co_await std::move(task);
}
}  // namespace detail

template <class T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    std::exception_ptr failure;
    auto done = [&failure](std::exception_ptr e, auto&&...) { failure = e; };
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { done(e); });
        io.run();
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<T> out;
        asio::co_spawn(io, detail::boxed(std::move(task)), [&](std::exception_ptr e, std::optional<T> v) {
            done(e);
            out = std::move(v);
        });
        io.run();
        if (failure) std::rethrow_exception(failure);
        return std::move(*out);
    }
}

// For a coroutine lambda: it is called here, so what it captures stays alive until the end.
template <class T>
T run(std::function<asio::awaitable<T>()> body) {
    return run(body());
}

template <class T>
T run_on(const asio::any_io_executor& ex, asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(ex, std::move(task), asio::use_future).get();
    } else {
        return std::move(*asio::co_spawn(ex, detail::boxed(std::move(task)), asio::use_future).get());
    }
}

}  // namespace orv::testing
