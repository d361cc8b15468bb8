/*
 * Runs small loopback servers for tests of network code: a scriptable HTTP/1.1 server with
 * optional TLS, one that accepts and stays silent, and one whose accept queue is full. In the HTTP
 * server a coroutine accepts connections and starts a session for each; the session parses a
 * request, logs it, calls the handler for its path and sends the reply with whatever delay, cut or
 * stall the reply asks for. Handlers run on the server's own threads, so the routes and the log
 * are shared under one mutex and the counters are atomic. Tearing down stops the threads before
 * the sessions they ran are destroyed.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace orv::test {

namespace {

using asio::ip::tcp;
// Makes an awaited operation return its error code as the first element instead of throwing, so a
// broken connection is an ordinary branch in the coroutines below.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Also drops a trailing carriage return, but no line feeds.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Names compare without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> find(const Headers& h, std::string_view name) {
    for (const auto& [k, v] : h)
        if (text::iequals_ascii(k, name)) return v;
    return std::nullopt;
}

const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// ---- test certificates ----

struct Pki {
    // Owns the folder that ca_file lies in, so the folder is kept along with the texts below.
    std::unique_ptr<orv::testing::TempDir> dir;
    std::string ca_file;
    std::string server_cert_pem;
    std::string server_key_pem;
};

std::string pem_of(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
    // freed.
    std::string out(p, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

std::string pem_of(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string out(p, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

// Makes a certificate for key, signed with signer. A null issuer gives a self-signed one, where
// signer must be the same key; otherwise signer must be the issuer's key. The caller frees the
// result.
X509* make_cert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, long serial, bool ca) {
    X509* x = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Valid from an hour ago, so a small difference between clocks does not make it "not yet
    // valid"; it ends seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The extensions draw on these certificates: "hash" is computed from the subject's public key,
    // which must be set by now, and "keyid" is copied from the issuer's key identifier, so the CA
    // has to be complete first.
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) throw std::runtime_error("test certificate extension");
        // X509_add_ext stores a copy, so the original is still ours to free.
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    };
    add(NID_subject_key_identifier, "hash");
    if (ca) {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add(NID_basic_constraints, "critical,CA:FALSE");
        add(NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add(NID_ext_key_usage, "serverAuth");
        // Clients that connect by address compare it with the IP entry, not with the DNS one, so
        // both are given.
        add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add(NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(x, signer, EVP_sha256()) == 0) throw std::runtime_error("test certificate signature");
    return x;
}

// The keys and certificates are made on the first call and then shared for the rest of the
// process. Initialising a local static is thread-safe, so servers started in parallel get the same
// CA.
const Pki& pki() {
    static const Pki p = [] {
        Pki out;
        EVP_PKEY* ca_key = EVP_EC_gen("P-256");
        EVP_PKEY* srv_key = EVP_EC_gen("P-256");
        if (!ca_key || !srv_key) throw std::runtime_error("test key generation");
        X509* ca = make_cert(ca_key, ca_key, nullptr, "Orvellin Test CA", 1, true);
        X509* srv = make_cert(srv_key, ca_key, ca, "127.0.0.1", 2, false);
        out.dir = std::make_unique<orv::testing::TempDir>("orv-test-ca");
        out.ca_file = (out.dir->path / "ca.pem").string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed out.
        std::ofstream(out.ca_file, std::ios::binary) << pem_of(ca);
        out.server_cert_pem = pem_of(srv);
        out.server_key_pem = pem_of(srv_key);
        X509_free(ca);
        X509_free(srv);
        EVP_PKEY_free(ca_key);
        EVP_PKEY_free(srv_key);
        return out;
    }();
    return p;
}

// Gives the TCP socket under either kind of stream, so that closing can be written once for plain
// and TLS sessions.
template <class S>
tcp::socket& lowest(S& s) {
    if constexpr (std::is_same_v<S, tcp::socket>)
        return s;
    else
        return s.next_layer();
}

// Ends the TCP connection without a TLS closing message. Errors are ignored because the peer may
// already be gone.
template <class S>
void hard_close(S& s) {
    std::error_code ec;
    lowest(s).shutdown(tcp::socket::shutdown_both, ec);
    lowest(s).close(ec);
}

// Waits until the peer closes or the connection breaks.
template <class S>
asio::awaitable<void> wait_peer_gone(S& s) {
    // Whatever still arrives is read and thrown away; the read is there to notice the end of the
    // connection.
    char buf[4096];
    for (;;) {
        auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
        if (ec) co_return;
    }
}

}  // namespace

std::optional<std::string> ServerRequest::header(std::string_view name) const { return find(headers, name); }

Reply text_reply(int status, std::string body) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = std::move(body);
    return r;
}

// The position lives behind a shared pointer because the server copies a handler for each request;
// a counter inside the lambda would start again with every copy.
std::function<Reply(const ServerRequest&)> replies_in_order(std::vector<Reply> replies) {
    if (replies.empty()) replies.push_back(text_reply(404, "not found"));
    struct State {
        std::mutex mu;
        std::vector<Reply> replies;
        std::size_t next = 0;
    };
    auto st = std::make_shared<State>();
    st->replies = std::move(replies);
    return [st](const ServerRequest&) {
        std::lock_guard lk(st->mu);
        // With two replies, the requests get numbers 0, 1, 1 and so on: the last reply repeats.
        std::size_t i = std::min(st->next++, st->replies.size() - 1);
        return st->replies[i];
    };
}

Reply redirect_reply(std::string location, int status) {
    Reply r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}

// Serves the body whole or cut to the single range asked for. Malformed, multiple and
// out-of-bounds ranges get 416 with the real size, and an empty body gives 416 for any range.
Reply bytes_reply(const ServerRequest& rq, const std::string& body, bool ignore_range) {
    Reply r;
    r.headers = {{"Content-Type", "application/octet-stream"}};
    auto range = rq.range();
    if (ignore_range || !range) {
        // A server that ignores ranges does not advertise them either.
        if (!ignore_range) r.headers.emplace_back("Accept-Ranges", "bytes");
        r.body = body;
        return r;
    }
    r.headers.emplace_back("Accept-Ranges", "bytes");
    const std::size_t size = body.size();
    auto unsatisfiable = [&] {
        Reply bad;
        bad.status = 416;
        bad.headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
        return bad;
    };
    std::string_view spec = trim(*range);
    if (spec.substr(0, 6) != "bytes=" || spec.find(',') != std::string_view::npos) return unsatisfiable();
    spec.remove_prefix(6);
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return unsatisfiable();
    // Accepts digits only and refuses an empty text, so signs and inner blanks make the range
    // invalid.
    auto num = [](std::string_view s, std::size_t& out) {
        if (s.empty()) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + static_cast<std::size_t>(c - '0');
        }
        return true;
    };
    std::size_t first = 0, last = 0;
    std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    if (a.empty()) {  // the last n bytes
        std::size_t n = 0;
        if (!num(b, n) || n == 0 || size == 0) return unsatisfiable();
        // For a body of 10 bytes, "bytes=-3" gives 7 to 9, and "bytes=-20" gives the whole body
        // from 0.
        first = n >= size ? 0 : size - n;
        last = size - 1;
    } else {
        if (!num(a, first)) return unsatisfiable();
        if (b.empty())
            last = size ? size - 1 : 0;
        else if (!num(b, last) || last < first)
            return unsatisfiable();
        if (first >= size) return unsatisfiable();
        // An end beyond the body is cut back: with 10 bytes, "bytes=8-20" becomes 8 to 9 and two
        // bytes are sent. A start beyond the body was refused above.
        last = std::min(last, size - 1);
    }
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(size));
    r.body = body.substr(first, last - first + 1);
    return r;
}

std::string gzip_bytes(std::string_view data) {
    z_stream zs{};
    // Window bits of 31 are 15 for the largest window plus 16, which asks zlib for a gzip header
    // and trailer instead of its own.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The output is sized for the worst case because deflate is called once with Z_FINISH and has
    // to end the stream in that call.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    return out;
}

std::string brotli_bytes(std::string_view data) {
    std::size_t n = BrotliEncoderMaxCompressedSize(data.size());
    // The bound is 0 when the library cannot give one, so a size with some room to spare is used.
    // n goes in as the capacity and comes back as the length written.
    if (n == 0) n = data.size() + 1024;
    std::string out(n, '\0');
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &n,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("BrotliEncoderCompress");
    out.resize(n);
    return out;
}

const std::string& test_ca_file() { return pki().ca_file; }
const std::string& test_server_certificate() { return pki().server_cert_pem; }

// The condition is tested before the clock, so it runs at least once even with a limit of zero. It
// runs on the caller's thread.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---- HttpServer ----

struct HttpServer::Impl {
    Options opts;
    // Optional so that the destructor can destroy the context and the acceptor in a chosen order.
    std::optional<asio::io_context> io;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::ssl::context> ssl;
    std::vector<std::thread> threads;
    std::uint16_t port = 0;

    // Guards the routes, the fallback, the log and the two request counters below.
    mutable std::mutex mu;
    std::map<std::string, Handler, std::less<>> routes;
    Handler fallback;
    std::vector<ServerRequest> log;
    // Like total, this keeps counting when the log is cleared, so request numbers do not start
    // again.
    std::map<std::string, std::size_t, std::less<>> per_path;
    std::size_t total = 0;

    std::atomic<std::size_t> in_flight{0}, peak{0}, accepted{0}, open{0};

    // Counts for as long as it exists. As a local of a coroutine it is undone on every way out,
    // including when a suspended session is destroyed with the context.
    struct Count {
        std::atomic<std::size_t>& c;
        explicit Count(std::atomic<std::size_t>& c) : c(c) { ++c; }
        ~Count() { --c; }
    };

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, sock] = co_await acceptor->async_accept(kTuple);
            if (ec) {
                // Only a closed or cancelled acceptor ends the loop; a single failed connection is
                // passed over.
                if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
                continue;
            }
            ++accepted;
            std::error_code ignored;
            // Without this the system may join small writes, which would blur the gaps between
            // pieces and throttled slices.
            sock.set_option(tcp::no_delay(true), ignored);
            if (ssl) {
                asio::co_spawn(*io, serve_tls(asio::ssl::stream<tcp::socket>(std::move(sock), *ssl)), asio::detached);
            } else {
                asio::co_spawn(*io, serve(std::move(sock)), asio::detached);
            }
        }
    }

    asio::awaitable<void> serve_tls(asio::ssl::stream<tcp::socket> s) {
        Count c(open);
        auto [ec] = co_await s.async_handshake(asio::ssl::stream_base::server, kTuple);
        // A failed handshake still counts as accepted, but no request is logged for it.
        if (ec) co_return;
        co_await session(s);
    }

    asio::awaitable<void> serve(tcp::socket s) {
        Count c(open);
        co_await session(s);
    }

    // Returns a copy so that the handler runs without the lock and may call route() or requests()
    // itself. The path must match exactly; the query is not part of it.
    Handler handler_for(const std::string& path) {
        std::lock_guard lk(mu);
        auto it = routes.find(path);
        if (it != routes.end()) return it->second;
        return fallback;
    }

    template <class S>
    asio::awaitable<bool> fill(S& s, std::string& data, std::size_t need) {
        char buf[16384];
        // More than was asked for may arrive; the surplus stays in data for the next request.
        while (data.size() < need) {
            auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
            if (ec) co_return false;
            data.append(buf, n);
        }
        co_return true;
    }

    template <class S>
    asio::awaitable<bool> write(S& s, std::string_view bytes) {
        auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), kTuple);
        co_return !ec;
    }

    // Handles the requests of one connection in turn until an error, a closing reply or a scripted
    // break ends it. data lives across the rounds because a read may already hold the start of the
    // next request.
    template <class S>
    asio::awaitable<void> session(S& s) {
        std::string data;
        char buf[16384];
        for (;;) {
            std::size_t head_end;
            while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
                // A head that is still unfinished after 1 MiB ends the connection, so data cannot
                // grow without bound.
                if (data.size() > (1u << 20)) co_return;
                auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
                if (ec) co_return;
                data.append(buf, n);
            }
            ServerRequest rq;
            {
                std::string_view head(data.data(), head_end);
                auto eol = head.find("\r\n");
                std::string_view line = head.substr(0, eol);
                // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which gives the target
                // "/a?b=1", path "/a" and query "b=1". With fewer than two spaces the connection
                // is dropped.
                auto sp1 = line.find(' ');
                auto sp2 = line.rfind(' ');
                if (sp1 == std::string_view::npos || sp2 == sp1) co_return;
                rq.method = std::string(line.substr(0, sp1));
                rq.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
                auto q = rq.target.find('?');
                rq.path = rq.target.substr(0, q);
                if (q != std::string::npos) rq.query = rq.target.substr(q + 1);
                while (eol != std::string_view::npos) {
                    auto start = eol + 2;
                    eol = head.find("\r\n", start);
                    // The last header has no line end within head, so npos is passed on and takes
                    // the rest.
                    std::string_view h = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
                    auto colon = h.find(':');
                    if (colon == std::string_view::npos) continue;
                    rq.headers.emplace_back(std::string(trim(h.substr(0, colon))),
                                            std::string(trim(h.substr(colon + 1))));
                }
            }
            // Done after the block above because head and its parts point into data.
            data.erase(0, head_end + 4);
            // Chunked bodies are not read, so the end of this one is unknown and the connection
            // cannot be used further.
            if (auto te = rq.header("Transfer-Encoding"); te && !text::iequals_ascii(*te, "identity")) {
                co_await write(s, "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                co_return;
            }
            // Such a client holds its body back until it sees this line, and the read below would
            // wait for it.
            if (auto ex = rq.header("Expect"); ex && text::iequals_ascii(*ex, "100-continue"))
                if (!co_await write(s, "HTTP/1.1 100 Continue\r\n\r\n")) co_return;
            std::size_t length = 0;
            if (auto cl = rq.header("Content-Length")) length = std::strtoull(cl->c_str(), nullptr, 10);
            if (!co_await fill(s, data, length)) co_return;
            rq.body = data.substr(0, length);
            data.erase(0, length);
            {
                // Logged before the handler runs, so a handler sees its own request in the log and
                // can go by its number, which starts at 1.
                std::lock_guard lk(mu);
                rq.number = ++total;
                rq.path_number = ++per_path[rq.path];
                log.push_back(rq);
            }
            // Covers the handler, the delay and the sending of the reply, up to the end of this
            // round or any return from it.
            Count busy(in_flight);
            std::size_t now = in_flight.load();
            std::size_t p = peak.load();
            // A failed exchange reloads p, so the loop ends once this value is stored or another
            // thread has stored one at least as high.
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }

            Reply r;
            try {
                Handler h = handler_for(rq.path);
                r = h ? h(rq) : text_reply(404, "not found");
            } catch (const std::exception& e) {
                r = text_reply(500, e.what());
            }
            if (r.delay.count() > 0) {
                // A timer leaves the thread free for other sessions, whereas a handler that sleeps
                // holds one of the server's threads.
                asio::steady_timer t(s.get_executor(), r.delay);
                co_await t.async_wait(kTuple);
            }
            if (r.never_answer) {
                co_await wait_peer_gone(s);
                co_return;
            }
            if (r.close_without_answer) {
                hard_close(s);
                co_return;
            }
            // Without a length, closing the connection is what tells the client that the body has
            // ended.
            bool close = r.close || r.no_length || (rq.header("Connection") && text::iequals_ascii(*rq.header("Connection"), "close"));
            std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
            for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
            // States the full body size even when less is sent below, which lets the client notice
            // a cut or stalled body. A length given by the handler is kept as it is.
            if (!find(r.headers, "Content-Length") && !r.no_length) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
            if (close) head += "Connection: close\r\n";
            head += "\r\n";
            if (!co_await write(s, head)) co_return;

            // A HEAD request gets the same headers, length included, but no body.
            std::string_view body = rq.method == "HEAD" ? std::string_view() : std::string_view(r.body);
            std::size_t limit = body.size();
            if (r.truncate_after) limit = std::min(limit, *r.truncate_after);
            if (r.stall_after) limit = std::min(limit, *r.stall_after);
            body = body.substr(0, limit);
            if (!r.pieces.empty()) {
                asio::steady_timer t(s.get_executor());
                for (std::size_t n : r.pieces) {
                    // With 10 bytes and pieces of 3 and 4, this sends 3, waits, sends 4, waits,
                    // and the last 3 follow after the loop. Sizes beyond the rest are cut to it.
                    n = std::min(n, body.size());
                    if (!co_await write(s, body.substr(0, n))) co_return;
                    body.remove_prefix(n);
                    t.expires_after(r.piece_gap);
                    co_await t.async_wait(kTuple);
                }
                if (!co_await write(s, body)) co_return;
            } else if (r.throttle_bps == 0) {
                if (!co_await write(s, body)) co_return;
            } else {
                // Slices every 20 ms at the asked rate.
                std::size_t slice = std::max<std::size_t>(1, r.throttle_bps / 50);
                // The rate is in bytes per second: 100000 gives slices of 2000, fifty times a
                // second. Rates under 50 still send one byte per slice.
                asio::steady_timer t(s.get_executor());
                for (std::size_t off = 0; off < body.size(); off += slice) {
                    if (!co_await write(s, body.substr(off, slice))) co_return;
                    // No pause after the last slice, so the reply ends as soon as its bytes are
                    // out.
                    if (off + slice < body.size()) {
                        t.expires_after(std::chrono::milliseconds(20));
                        co_await t.async_wait(kTuple);
                    }
                }
            }
            if (r.truncate_after && *r.truncate_after < r.body.size()) {
                hard_close(s);
                co_return;
            }
            if (r.stall_after && *r.stall_after < r.body.size()) {
                // The connection stays open and quiet until the client gives up, which is what
                // separates a stall from a cut.
                co_await wait_peer_gone(s);
                co_return;
            }
            if (close) {
                hard_close(s);
                co_return;
            }
        }
    }

    // The threads must be joined before anything is destroyed, and the acceptor must go before the
    // context it refers to. A handler that is still running is waited for, so one that blocks
    // forever blocks this too.
    ~Impl() {
        if (io) {
            asio::post(*io, [this] {
                std::error_code ec;
                acceptor->close(ec);
            });
            io->stop();
        }
        for (auto& t : threads) t.join();
        acceptor.reset();
        io.reset();  // destroys the sessions still open
    }
};

HttpServer::HttpServer() : HttpServer(Options{}) {}

HttpServer::HttpServer(Options options) : impl_(std::make_unique<Impl>()) {
    auto& m = *impl_;
    m.opts = options;
    m.io.emplace();
    if (options.tls) {
        const Pki& p = pki();
        m.ssl.emplace(asio::ssl::context::tls_server);
        m.ssl->use_certificate_chain(asio::buffer(p.server_cert_pem));
        m.ssl->use_private_key(asio::buffer(p.server_key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free one. The socket listens from here on, so a client may
    // connect as soon as the constructor returns.
    m.acceptor.emplace(*m.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    m.port = m.acceptor->local_endpoint().port();
    // Queued before the threads start, because run() returns at once when the context has no work.
    asio::co_spawn(*m.io, m.accept_loop(), asio::detached);
    for (int i = 0; i < std::max(1, options.threads); ++i) m.threads.emplace_back([io = &*m.io] { io->run(); });
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::url(std::string_view path) const {
    return std::string(impl_->ssl ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) +
           std::string(path);
}

// Replaces an earlier handler for the path; a request already being answered keeps the copy it
// took.
void HttpServer::route(std::string path, Handler handler) {
    std::lock_guard lk(impl_->mu);
    impl_->routes[std::move(path)] = std::move(handler);
}

void HttpServer::route_bytes(std::string path, std::string body, bool ignore_range) {
    // Copies of the handler share this one body instead of duplicating it for each request.
    auto data = std::make_shared<const std::string>(std::move(body));
    route(std::move(path), [data, ignore_range](const ServerRequest& rq) {
        return bytes_reply(rq, *data, ignore_range);
    });
}

void HttpServer::fallback(Handler handler) {
    std::lock_guard lk(impl_->mu);
    impl_->fallback = std::move(handler);
}

std::vector<ServerRequest> HttpServer::requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->log;
}

// Counts the log, so it falls to zero after clear_log() while the numbers given to requests go on.
std::size_t HttpServer::request_count() const {
    std::lock_guard lk(impl_->mu);
    return impl_->log.size();
}

void HttpServer::clear_log() {
    std::lock_guard lk(impl_->mu);
    impl_->log.clear();
}

std::size_t HttpServer::in_flight() const { return impl_->in_flight.load(); }
std::size_t HttpServer::peak_concurrency() const { return impl_->peak.load(); }
std::size_t HttpServer::connections_accepted() const { return impl_->accepted.load(); }
std::size_t HttpServer::open_connections() const { return impl_->open.load(); }

// ---- SilentServer ----

struct SilentServer::Impl {
    std::optional<asio::io_context> io;
    std::optional<tcp::acceptor> acceptor;
    // Holding the sockets keeps the connections open; nothing reads from or writes to them, so a
    // TLS client waits in its handshake. Only the server's thread touches the list until the
    // destructor has joined it.
    std::vector<tcp::socket> held;
    std::atomic<std::size_t> accepted{0};
    std::thread thread;
    std::uint16_t port = 0;

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, sock] = co_await acceptor->async_accept(kTuple);
            if (ec) co_return;
            held.push_back(std::move(sock));
            ++accepted;
        }
    }

    // Joining first makes it safe to clear the list here, and the sockets must go before the
    // context they belong to.
    ~Impl() {
        if (io) io->stop();
        if (thread.joinable()) thread.join();
        held.clear();
        acceptor.reset();
        io.reset();
    }
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {
    auto& m = *impl_;
    m.io.emplace();
    m.acceptor.emplace(*m.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    m.port = m.acceptor->local_endpoint().port();
    asio::co_spawn(*m.io, m.accept_loop(), asio::detached);
    m.thread = std::thread([io = &*m.io] { io->run(); });
}

SilentServer::~SilentServer() = default;

std::uint16_t SilentServer::port() const { return impl_->port; }

std::string SilentServer::url(std::string_view scheme, std::string_view path) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::size_t SilentServer::accepted() const { return impl_->accepted.load(); }

// ---- StuckListener ----

StuckListener::StuckListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is left at 0 for the system to choose and read back into a, which then serves as
    // the address to connect to. The backlog of 0 keeps the accept queue as short as the system
    // allows.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("stuck listener");
    port_ = ntohs(a.sin_port);
    // Fill the queue; later handshakes then get no answer at all.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, since a connect that finds the queue full would otherwise hold up the
        // constructor.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers_.push_back(fd);
    }
    // Gives the handshakes time to take their places before a test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

StuckListener::~StuckListener() {
    // The fillers are held until now because they keep the queue occupied.
    for (int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

std::string StuckListener::url(std::string_view scheme, std::string_view path) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace orv::test
