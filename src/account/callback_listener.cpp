/*
 * Waits on a listening socket for the browser's redirect and turns it into a sign-in code or an
 * error. wait_for_callback starts wait_loop on a strand, where the deadline, the cancel channel
 * and the next connection race each other. An accepted connection goes to serve_callback, which
 * reads one request, lets parse_callback_query judge its query and sends the page for that
 * outcome. A code or failure that carries the expected state ends the wait, while a stray, silent
 * or outdated request sends the loop back to accept again. Connections are served one at a time.
 */
#include "account/callback_listener.hpp"

#include <array>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/form.hpp"
#include "core/text.hpp"

namespace orv::account {

namespace {

using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

constexpr std::size_t kReadLimit = 8192;

// Both views point at string literals in page_of; a string built at run time would be gone before
// callback_page reads it.
struct Page {
    std::string_view title, message;
};

// The texts contain markup and callback_page inserts them unescaped, so they must stay fixed. A
// failure's message is therefore not shown here; it reaches the caller of the wait instead.
Page page_of(const CallbackOutcome& o) {
    if (std::holds_alternative<CallbackOutcome::NotOurs>(o.v))
        return {"Ссылка устарела · Link expired",
                "Этот ответ не относится к текущему входу. Вернитесь в лаунчер.<br>This reply is not for the current "
                "sign-in. Return to the launcher."};
    if (std::holds_alternative<CallbackOutcome::Code>(o.v))
        return {"Вход выполнен · Signed in",
                "Можно закрыть эту вкладку и вернуться в лаунчер.<br>You can close this tab and return to the launcher."};
    return {"Вход не выполнен · Sign-in failed",
            "Вернитесь в лаунчер и попробуйте ещё раз.<br>Return to the launcher and try again."};
}

// The first match wins: for "state=a&state=b" this returns "a". A name with an empty value gives
// an empty string, which is not the same as none.
std::optional<std::string> first_named(const FormPairs& pairs, std::string_view name) {
    for (const auto& [k, v] : pairs)
        if (k == name) return v;
    return std::nullopt;
}

}  // namespace

CallbackOutcome parse_callback_query(std::string_view query, std::string_view expected_state) {
    FormPairs pairs = form_decode(query);
    for (auto& [k, v] : pairs) {
        k = text::utf8_lossy(k);
        v = text::utf8_lossy(v);
    }
    if (pairs.empty()) return {CallbackOutcome::NotOurs{}};
    // The state first: an error reply meant for another sign-in is not ours either.
    auto state = first_named(pairs, "state");
    if (!state || *state != expected_state) return {CallbackOutcome::NotOurs{}};
    // An error outranks a code: a query with the right state and both of them is a failure.
    if (auto error = first_named(pairs, "error")) {
        if (*error == "access_denied") return {CallbackOutcome::Failed{"Вход отклонён на сайте"}};
        return {CallbackOutcome::Failed{fmt::format("сайт входа отказал: {}", *error)}};
    }
    auto code = first_named(pairs, "code");
    // "code=" counts as a missing code, so an outcome of type Code is never empty.
    if (!code || code->empty()) return {CallbackOutcome::Failed{"сайт входа вернул некорректный ответ"}};
    return {CallbackOutcome::Code{std::move(*code)}};
}

std::string callback_page(const CallbackOutcome& outcome) {
    Page p = page_of(outcome);
    std::string body = fmt::format(
        "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>{0}</title></head>"
        "<body style=\"font-family:system-ui,sans-serif;background:#0b0d14;color:#e8e6f0;display:grid;"
        "place-items:center;height:100vh;margin:0;text-align:center\"><div><h1 style=\"font-weight:600\">{0}</h1>"
        "<p>{1}</p></div></body></html>",
        p.title, p.message);
    // Content-Length counts bytes, and size() gives the bytes of the UTF-8 text, which are more
    // than its letters.
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: "
        "{}\r\nConnection: close\r\n\r\n{}",
        body.size(), body);
}

asio::awaitable<std::optional<CallbackOutcome>> serve_callback(tcp::socket socket, std::string expected_state,
                                                               Tuning tuning) {
    std::array<char, kReadLimit> buf{};
    asio::steady_timer limit(socket.get_executor(), tuning.callback_read);
    auto read = socket.async_read_some(asio::buffer(buf), asio::experimental::as_tuple(asio::use_awaitable));
    auto timed = limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The race ends at the first operation that succeeds and cancels the other. as_tuple turns an
    // error into an ordinary result, so a failed read ends the race at once instead of waiting for
    // the timer.
    auto first = co_await (std::move(read) || std::move(timed));
    std::error_code ignored;
    if (first.index() != 0) co_return std::nullopt;  // silence: closed without an answer
    auto [ec, n] = std::get<0>(first);
    if (ec || n == 0) co_return std::nullopt;

    std::string text = text::utf8_lossy(std::string_view(buf.data(), n));
    if (text.empty()) co_return std::nullopt;
    std::string_view line(text);
    // Without a newline, find gives npos and the whole text is taken as the request line.
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto words = text::split_space(line);
    if (words.size() < 2) co_return std::nullopt;
    // For "GET /callback?code=c&state=s HTTP/1.1" this is the middle word, which splits into the
    // path "/callback" and the query "code=c&state=s". The method is not looked at.
    std::string_view target = words[1];
    auto q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);

    // Browsers also ask for things such as /favicon.ico; those get a 404 and no outcome, so the
    // wait goes on.
    if (path != "/callback") {
        co_await asio::async_write(socket, asio::buffer(kNotFoundReply), asio::experimental::as_tuple(asio::use_awaitable));
        socket.close(ignored);
        co_return std::nullopt;
    }
    CallbackOutcome outcome = parse_callback_query(query, expected_state);
    std::string answer = callback_page(outcome);
    // The outcome stands even when the browser never gets the page.
    co_await asio::async_write(socket, asio::buffer(answer), asio::experimental::as_tuple(asio::use_awaitable));
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    co_return outcome;
}

namespace {

// Cancel only says that the channel's value changed; the loop reads the value itself to learn
// whether it means a cancellation.
enum class Woke { Deadline, Cancel, Closed };

// co_spawn needs a result it can make empty.
struct Waited {
    std::string code;
    std::optional<Error> error;
};
Waited failed(Error e) { return {{}, std::move(e)}; }

asio::awaitable<Waited> wait_loop(tcp::acceptor& listener, std::string expected_state,
                                               std::chrono::steady_clock::time_point deadline, CancelReceiver cancel,
                                               Tuning tuning) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        // Taken before the value is read, so a change that comes after the check still counts as
        // newer than the version seen.
        std::uint64_t seen = cancel->version();
        if (cancel->borrow() || cancel->closed()) co_return failed(Error::msg("Вход отменён"));

        // The deadline is a fixed point in time, so a new timer in each round does not extend the
        // wait.
        asio::steady_timer timer(ex, deadline);
        // This and the next two closures are named locals because their coroutines use the
        // captures through the closure, which must outlive the race.
        auto until_deadline = [&]() -> asio::awaitable<Woke> {
            co_await timer.async_wait(asio::use_awaitable);
            co_return Woke::Deadline;
        };
        auto until_cancel = [&]() -> asio::awaitable<Woke> {
            co_await cancel->changed(seen);
            co_return cancel->closed() ? Woke::Closed : Woke::Cancel;
        };
        auto accepted = [&]() -> asio::awaitable<std::tuple<std::error_code, tcp::socket>> {
            co_return co_await listener.async_accept(ex, asio::experimental::as_tuple(asio::use_awaitable));
        };
        auto raced = co_await (until_deadline() || until_cancel() || accepted());
        if (raced.index() == 0 || raced.index() == 1) {
            Woke w = raced.index() == 0 ? std::get<0>(raced) : std::get<1>(raced);
            if (w == Woke::Deadline) co_return failed(Error::msg("Время ожидания входа истекло. Попробуйте ещё раз."));
            if (w == Woke::Closed) co_return failed(Error::msg("Вход отменён"));
            continue;  // step 1 looks at the new value
        }
        auto [ec, socket] = std::move(std::get<2>(raced));
        if (ec) co_return failed(Error::io(ec, "приём соединения входа"));
        // The state is copied, since a later connection may need it again.
        auto serving = serve_callback(std::move(socket), expected_state, tuning);
        auto outcome = co_await std::move(serving);
        if (!outcome) continue;
        // NotOurs matches neither this test nor the next, so the loop goes on to the next
        // connection.
        if (auto* c = std::get_if<CallbackOutcome::Code>(&outcome->v)) co_return Waited{std::move(c->code), {}};
        if (auto* f = std::get_if<CallbackOutcome::Failed>(&outcome->v)) co_return failed(Error::msg(std::move(f->message)));
    }
}

}  // namespace

asio::awaitable<Result<std::string>> wait_for_callback(tcp::acceptor& listener, std::string expected_state,
                                                       std::chrono::steady_clock::time_point deadline,
                                                       CancelReceiver cancel, Tuning tuning) {
    // The race runs on a strand of its own: a loser's cancellation and the winner's completion must
    // never run on two threads at once.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // Suspends until wait_loop has finished, which keeps the listener reference valid for the
    // spawned coroutine as long as the caller keeps the listener alive.
    Waited w = co_await asio::co_spawn(
        strand, wait_loop(listener, std::move(expected_state), deadline, std::move(cancel), tuning),
        asio::use_awaitable);
    if (w.error) co_return std::move(*w.error);
    co_return std::move(w.code);
}

}  // namespace orv::account
