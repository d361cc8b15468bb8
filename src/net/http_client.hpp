#pragma once
// The launcher's HTTP client: libcurl's multi interface driven by one Asio thread, with a
// coroutine API. Status codes are answers, not errors; callers decide (see `check_status`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/result.hpp"

namespace orv::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// First header with this name, compared ignoring ASCII case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;  // an Accept or Accept-Encoding given here replaces the client's default
    std::string body;
    std::optional<std::chrono::milliseconds> timeout;  // the whole request; none by default
    // Off for requests that carry a secret: on 307 and 308 curl would send the body again to wherever
    // the answer points, past every address check. A 3xx is then the response itself.
    bool follow_redirects = true;
};

struct Response {
    long status = 0;
    Headers headers;  // of the final response, after redirects
    std::string final_url;
    std::string body;  // decoded when the client offered the encoding
    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

namespace detail {
struct Engine;
struct Transfer;
struct Owner;
}  // namespace detail

// A response whose body is read piece by piece. While the consumer does not read, the
// transfer is paused once about `ClientOptions::stream_buffer` bytes are waiting.
// Dropping the stream aborts the transfer.
class BodyStream {
public:
    ~BodyStream();
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;

    long status() const { return status_; }
    const Headers& headers() const { return headers_; }
    std::optional<std::string> header(std::string_view name) const { return find_header(headers_, name); }
    const std::string& final_url() const { return final_url_; }

    // Next piece of the body (never empty), or none at its end. With a limit, waiting longer
    // than it fails with a time-out `Http` error and aborts the transfer. `recycle` (a piece the
    // caller is done with) is received into again, so a long body needs no allocation per piece.
    asio::awaitable<Result<std::optional<std::string>>> next_chunk(
        std::optional<std::chrono::milliseconds> read_limit = std::nullopt, std::string recycle = {});

    // Aborts the transfer; callable from any thread or task. A pending or later read fails
    // with `Cancelled`; the connection is closed, not returned to the pool.
    void cancel();

private:
    friend class HttpClient;
    BodyStream(std::shared_ptr<detail::Owner> owner, std::shared_ptr<detail::Transfer> t, long status,
               Headers headers, std::string final_url);
    std::shared_ptr<detail::Owner> owner_;
    std::shared_ptr<detail::Transfer> t_;
    long status_;
    Headers headers_;
    std::string final_url_;
};

// Connection policy and time limits. The defaults are the product's; tests may shrink them.
struct ClientOptions {
    std::string user_agent = "OrvellinLauncher/" ORV_VERSION;
    std::uint64_t pool = 8;  // idle connections kept per host: max(pool, 8)
    // Hosts one client serves in turns (catalog, files, site, account, login, addons; a job's mirrors):
    // the idle cache holds the per-host figure for each, so they do not evict each other's connections.
    std::uint64_t pool_hosts = 6;
    std::chrono::milliseconds connect_timeout{15'000};  // TCP, TLS and proxy tunnel together
    std::chrono::seconds keepalive_idle{30};
    std::chrono::seconds keepalive_interval{15};
    int keepalive_probes = 3;
    std::chrono::seconds idle_close{90};  // a pooled connection idle this long is closed
    long max_redirects = 10;
    std::size_t stream_buffer = 256 * 1024;  // back-pressure mark of a streamed body
    std::string ca_file;  // when set, the only trusted roots (test CAs); else the system's
};

// A shared handle: copies share one curl multi, its thread and its connection pool.
// Usable from any thread and task at once. Asynchronous results resume on the caller's executor.
class HttpClient {
public:
    // Sends the request and reads the whole body. A failure to get an answer is `Http`.
    asio::awaitable<Result<Response>> send(Request r);

    // Sends the request and returns once the final response head has arrived. `head_limit`
    // bounds that wait (a time-out `Http` error); the body is then read through the stream.
    asio::awaitable<Result<std::unique_ptr<BodyStream>>> open(
        Request r, std::optional<std::chrono::milliseconds> head_limit = std::nullopt);

    const ClientOptions& options() const;

private:
    friend Result<HttpClient> build_http_client(const ClientOptions& options);
    explicit HttpClient(std::shared_ptr<detail::Owner> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<detail::Owner> owner_;
};

// The product's client: its user agent, limits and the proxies of the environment as they are now.
Result<HttpClient> build_http_client(std::uint64_t n);
Result<HttpClient> build_http_client(const ClientOptions& options);

// Standard reason phrase of a status code ("Not Found"), empty for a code without one.
std::string_view reason_phrase(long status);
// The status as messages show it: "404 Not Found"; "<unknown status code>" stands for a missing phrase.
std::string status_text(long status);

// `Http` error carrying the status mark, for a response the caller does not accept.
Error status_error(long status, std::string_view url);
// The response itself when its status is 2xx, else `status_error`.
Result<Response> check_status(Response r);

}  // namespace orv::net
