#pragma once
// The loopback end of the browser sign-in: a minimal HTTP/1.1 responder on 127.0.0.1 that waits for the
// provider's redirect to "/callback". One read per connection, a fixed page or a 404, never keep-alive;
// the page never repeats what the request carried.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "account/sign_in_cancel.hpp"
#include "account/tuning.hpp"
#include "core/result.hpp"

namespace orv::account {

struct CallbackOutcome {
    struct NotOurs {};
    struct Code { std::string code; };
    struct Failed { std::string message; };
    std::variant<NotOurs, Code, Failed> v;
};

inline constexpr std::string_view kNotFoundReply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

CallbackOutcome parse_callback_query(std::string_view query, std::string_view expected_state);
// The whole answer (status line, headers, page) for an outcome.
std::string callback_page(const CallbackOutcome& outcome);

// Serves one connection; none when it was closed without an outcome.
asio::awaitable<std::optional<CallbackOutcome>> serve_callback(asio::ip::tcp::socket socket,
                                                               std::string expected_state, Tuning tuning);

// Until a code or a failure arrives, the deadline passes, or the channel cancels or closes.
asio::awaitable<Result<std::string>> wait_for_callback(asio::ip::tcp::acceptor& listener, std::string expected_state,
                                                       std::chrono::steady_clock::time_point deadline,
                                                       CancelReceiver cancel, Tuning tuning = {});

}  // namespace orv::account
