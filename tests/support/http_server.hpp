#pragma once
// Loopback HTTP/1.1 test server on Asio, for every test that needs a peer.
//
//   orv::test::HttpServer srv;                       // plain HTTP; HttpServer({.tls = true}) for HTTPS
//   srv.route("/a", [](const ServerRequest& rq) { return Reply{.status = 200, .body = "hi"}; });
//   srv.route_bytes("/file.bin", data);              // static body with Range, 206 and 416
//   client request to srv.url("/a") ...
//   srv.requests()                                   // what arrived: method, path, headers, Range
//
// It listens on 127.0.0.1 on a free port, serves keep-alive connections, and stops in its
// destructor. Handlers run on the server's own threads (several at once); they must not block
// for long: use Reply::delay and the other fault fields instead of sleeping.
// A TLS server uses a certificate for 127.0.0.1 and localhost, signed by a CA made once per
// test process; clients trust it through test_ca_file() (ClientOptions::ca_file).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ServerRequest {
    std::string method;
    std::string target;  // as sent: path and query (or host:port for CONNECT)
    std::string path;    // target without the query
    std::string query;   // after "?", without it
    Headers headers;
    std::string body;
    std::size_t number = 0;       // 1-based, over the whole server
    std::size_t path_number = 0;  // 1-based, per path
    std::optional<std::string> header(std::string_view name) const;  // ignoring ASCII case
    std::optional<std::string> range() const { return header("Range"); }
};

// What the server answers. Content-Length is added unless the handler gives one.
struct Reply {
    int status = 200;
    Headers headers{};
    std::string body{};

    // Faults, on demand.
    std::chrono::milliseconds delay{0};         // wait before the status line
    bool never_answer = false;                  // read the request, then stay silent until the peer leaves
    bool close_without_answer = false;          // read the request, then close the connection
    std::optional<std::size_t> stall_after{};     // send this many body bytes, then stay silent
    std::optional<std::size_t> truncate_after{};  // send this many body bytes, then close
    std::size_t throttle_bps = 0;               // pace the body at about this many bytes per second
    std::vector<std::size_t> pieces{};          // send the body in pieces of these sizes (the rest last),
    std::chrono::milliseconds piece_gap{100};   // each flushed and followed by this pause
    bool no_length = false;                     // no Content-Length: the body ends when the connection closes
    bool close = false;                         // "Connection: close" and close after the answer
};

// A status with a plain-text body.
Reply text_reply(int status, std::string body);
// A handler that answers the n-th request it gets with the n-th reply; the last one repeats.
std::function<Reply(const ServerRequest&)> replies_in_order(std::vector<Reply> replies);
// A redirect to `location` (302 unless given).
Reply redirect_reply(std::string location, int status = 302);
// `body` answered as a file: honours a single "bytes=a-b", "bytes=a-" or "bytes=-n" Range with
// 206 and Content-Range, 416 with "Content-Range: bytes */size" when it cannot be met, and
// "Accept-Ranges: bytes". With `ignore_range` the whole body comes back with 200 and no range headers.
Reply bytes_reply(const ServerRequest& rq, const std::string& body, bool ignore_range = false);

// Compressed bodies for Content-Encoding tests.
std::string gzip_bytes(std::string_view data);
std::string brotli_bytes(std::string_view data);

// PEM file of the test CA (made on first use, removed when the test process ends).
const std::string& test_ca_file();
// PEM of the certificate the TLS servers present, for clients that trust one certificate (the webview).
const std::string& test_server_certificate();

class HttpServer {
public:
    struct Options {
        bool tls = false;
        int threads = 4;
    };
    using Handler = std::function<Reply(const ServerRequest&)>;

    HttpServer();
    explicit HttpServer(Options options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" (or https) followed by `path`.
    std::string url(std::string_view path = "") const;

    // Exact path match; a later route for the same path replaces the earlier one.
    void route(std::string path, Handler handler);
    // A static body served through bytes_reply.
    void route_bytes(std::string path, std::string body, bool ignore_range = false);
    // Requests no route matches (404 by default).
    void fallback(Handler handler);

    // The request log, in arrival order.
    std::vector<ServerRequest> requests() const;
    std::size_t request_count() const;
    void clear_log();
    // Requests being answered right now and the most seen at once.
    std::size_t in_flight() const;
    std::size_t peak_concurrency() const;
    // Connections accepted so far and still open.
    std::size_t connections_accepted() const;
    std::size_t open_connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Accepts TCP connections and never sends a byte: a server that does not answer, or a TLS
// peer whose handshake never completes.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::uint16_t port() const;
    std::string url(std::string_view scheme, std::string_view path = "/") const;
    std::size_t accepted() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A port whose TCP handshake never completes: its listen queue is full and it never accepts,
// so connection attempts hang until the client gives up.
class StuckListener {
public:
    StuckListener();
    ~StuckListener();
    StuckListener(const StuckListener&) = delete;
    StuckListener& operator=(const StuckListener&) = delete;
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view scheme, std::string_view path = "/") const;

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

// Polls `done` every few milliseconds until it holds or `limit` passes; tells which.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace orv::test
