// The loopback listener, with raw TCP clients playing browsers good and bad.
#include <gtest/gtest.h>

#include <future>

#include "account/callback_listener.hpp"
#include "account_fixture.hpp"

namespace orv::account::testing {
namespace {

using tcp = asio::ip::tcp;

// The first state decides whether the query belongs to this sign-in: with "S" expected,
// "state=S&state=T" is accepted and "state=T&state=S" is not. Once the state matches, an error
// outranks a code, and an empty or absent code is a failure of its own. Values are percent-decoded
// before the comparison, so "%53" matches "S", and "a%2Bb+c" becomes "a+b c".
TEST(CallbackQuery, StateFirstThenErrorThenCode) {
    struct Case {
        std::string query;
        std::string want;  // "-" not ours, "code:X", else the failure
    };
    const std::vector<Case> cases = {
        {"", "-"},
        {"code=abc", "-"},
        {"state=other&code=abc", "-"},
        {"state=other&error=access_denied", "-"},
        {"state=S&code=abc", "code:abc"},
        {"state=%53&code=a%2Bb+c", "code:a+b c"},
        {"state=S&state=T&code=x", "code:x"},
        {"state=T&state=S&code=x", "-"},
        {"state=S&error=access_denied&code=x", "Вход отклонён на сайте"},
        {"state=S&error=server_error", "сайт входа отказал: server_error"},
        {"state=S&code=", "сайт входа вернул некорректный ответ"},
        {"state=S", "сайт входа вернул некорректный ответ"},
    };
    for (const auto& c : cases) {
        auto o = parse_callback_query(c.query, "S");
        // The dash survives only when the outcome holds neither a Code nor a Failed, which is how
        // a query of some other sign-in shows up here.
        std::string got = "-";
        if (auto* code = std::get_if<CallbackOutcome::Code>(&o.v)) got = "code:" + code->code;
        if (auto* f = std::get_if<CallbackOutcome::Failed>(&o.v)) got = f->message;
        EXPECT_EQ(got, c.want) << c.query;
    }
    EXPECT_EQ(kNotFoundReply.size(), 64u);
}

// A raw client on its own thread: sends `bytes` (maybe nothing), reads until the peer closes.
std::string exchange(std::uint16_t port, std::string bytes, bool close_after_send = false) {
    // The client has an io_context of its own and uses blocking calls, so it needs nothing from
    // the runtime that drives the listener.
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::address_v4::loopback(), port});
    if (!bytes.empty()) asio::write(s, asio::buffer(bytes));
    // Only the sending half is closed. The listener sees end of input, while an answer could still
    // arrive and would be read below.
    if (close_after_send) s.shutdown(tcp::socket::shutdown_send);
    std::string got;
    std::error_code ec;
    char buf[4096];
    for (;;) {
        // read_some blocks until bytes arrive or the connection ends. An error, end of stream
        // included, leaves the loop, and the bytes received before it are still returned.
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) break;
        got.append(buf, n);
    }
    return got;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

struct Listener : ::testing::Test {
    Runtime rt{2};
    // Port 0 lets the system pick a free port. The acceptor listens from its construction, so a
    // client may connect before wait() has begun to accept and is queued meanwhile.
    tcp::acceptor acceptor{rt.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    CancelChannel channel = make_cancel_channel();
    std::uint16_t port() { return acceptor.local_endpoint().port(); }

    // Runs the wait on another thread so that the test body can play the browser. The task reaches
    // the acceptor and the channel through this, so neither may be replaced until the future has
    // been collected. The deadline is fixed before the thread starts, so the limit counts from the
    // call.
    std::future<Result<std::string>> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        Tuning t;
        // A short read limit keeps the silent client's case quick and stays far below the
        // ten-second default deadline.
        t.callback_read = std::chrono::milliseconds(300);
        auto deadline = std::chrono::steady_clock::now() + limit;
        return std::async(std::launch::async, [this, t, deadline] {
            return run_on<Result<std::string>>(rt, [&]() -> asio::awaitable<Result<std::string>> {
                co_return co_await wait_for_callback(acceptor, "S", deadline, channel.receiver, t);
            });
        });
    }
    // Folds both outcomes into one string, so a success where a failure was expected shows its
    // code in the test output.
    static std::string error_of(const Result<std::string>& r) { return r.ok() ? "code:" + *r : user_message(r.error()); }
};

TEST_F(Listener, StrayRequestsDoNotEndTheWaitTheRightOneDoes) {
    // A single wait serves all the requests below. It has to outlive the stray ones to be there
    // for the right one.
    auto w = wait();
    EXPECT_EQ(exchange(port(), get("/favicon.ico")), kNotFoundReply);
    EXPECT_EQ(exchange(port(), "GET /cal"), kNotFoundReply) << "a cut request line is judged as it is";
    // State and code are right here, but the request target is a full URL instead of a path, and
    // that form gets the not-found reply.
    EXPECT_EQ(exchange(port(), get("http://127.0.0.1/callback?state=S&code=x")), kNotFoundReply);
    // A callback with a foreign state gets a page for the user instead of the bare not-found
    // reply, and that page must not echo the query.
    std::string stale = exchange(port(), get("/callback?state=old&code=x"));
    EXPECT_NE(stale.find("Ссылка устарела · Link expired"), std::string::npos);
    EXPECT_EQ(stale.find("code=x"), std::string::npos);
    EXPECT_NE(exchange(port(), get("/callback")).find("Link expired"), std::string::npos);
    EXPECT_EQ(exchange(port(), "\r\n\r\n"), "") << "no request line: closed without an answer";
    EXPECT_EQ(exchange(port(), "", true), "");
    EXPECT_EQ(exchange(port(), ""), "") << "silence is closed at the read limit";
    // Waiting for zero milliseconds only polls: timeout means the future is still pending after
    // all the strays.
    EXPECT_EQ(w.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // The code stands before the state here, so the order of the parameters does not matter.
    std::string page = exchange(port(), get("/callback?code=the-code&state=S"));
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                         "Content-Length: ",
                         0),
              0u);
    // The body begins after the four bytes of the blank line. Content-Length is compared with a
    // byte count, which matters because the Cyrillic letters take two bytes each in UTF-8.
    auto body_at = page.find("\r\n\r\n") + 4;
    EXPECT_NE(page.find("Content-Length: " + std::to_string(page.size() - body_at) + "\r\nConnection: close\r\n"),
              std::string::npos);
    EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.find("Вход выполнен · Signed in"), std::string::npos);
    EXPECT_EQ(error_of(w.get()), "code:the-code");
}

TEST_F(Listener, ErrorsOfThisSignInEndTheWaitWithTheirMessage) {
    struct Case {
        std::string query, want;
    };
    for (const auto& c : {Case{"state=S&error=access_denied", "Вход отклонён на сайте"},
                          Case{"state=S&code=", "сайт входа вернул некорректный ответ"}}) {
        // Each case starts a new wait on the same acceptor, which therefore has to stay open when
        // a wait ends in failure.
        auto w = wait();
        std::string page = exchange(port(), get("/callback?" + c.query));
        // The browser gets the general failure page, while the caller's result carries the
        // specific reason.
        EXPECT_NE(page.find("Вход не выполнен · Sign-in failed"), std::string::npos);
        EXPECT_EQ(error_of(w.get()), c.want);
    }
}

TEST_F(Listener, CancelClosedChannelAndDeadline) {
    auto w = wait();
    // The pause gives the wait time to start, so the cancel meets one in progress. The last case
    // covers a cancel that comes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel_sign_in(channel.sender);
    EXPECT_EQ(error_of(w.get()), "Вход отменён");

    // The channel may be replaced only now: get() above has returned, so the earlier wait no
    // longer uses the old receiver.
    channel = make_cancel_channel();
    auto w2 = wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    channel.sender.reset();  // the last sender gone
    EXPECT_EQ(error_of(w2.get()), "Вход отменён");

    channel = make_cancel_channel();
    // Nobody connects or cancels, so only the 200 ms limit can end this wait.
    EXPECT_EQ(error_of(wait(std::chrono::milliseconds(200)).get()), "Время ожидания входа истекло. Попробуйте ещё раз.");

    // A cancel given before the wait ends it at its first look.
    cancel_sign_in(channel.sender);
    EXPECT_EQ(error_of(wait().get()), "Вход отменён");
}

}  // namespace
}  // namespace orv::account::testing
