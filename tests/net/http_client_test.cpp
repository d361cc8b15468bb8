/*
 * Drives the HTTP client against small local servers and compares two views of each exchange: what
 * the client returned and what the server logged. Whole answers go through get(), which runs one
 * send() to its end; streamed ones go through open() and repeated next_chunk() calls until an
 * empty optional marks the end. Failures are judged by their timeout and connect marks together
 * with the text shown to the player. Options and proxy variables are read when a client is built,
 * so a test sets them before calling client(). The last tests count accepted connections to see
 * what the pool reuses.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <asio.hpp>
#include <curl/curl.h>
#include <asio/experimental/awaitable_operators.hpp>

#include "support/http_server.hpp"
#include "support/run.hpp"

namespace orv::net {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;
using test::ServerRequest;
using test::SilentServer;

using orv::testing::run;

Request request(std::string url, Headers headers = {}) {
    Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
}

// Blocks until the coroutine has finished, which is why it may hold the client and the request by
// reference.
Result<Response> get(HttpClient& c, Request r) {
    return run<Result<Response>>([&]() -> asio::awaitable<Result<Response>> { co_return co_await c.send(r); });
}

Result<Response> get(HttpClient& c, std::string url) {
    Request r;
    r.url = std::move(url);
    return get(c, std::move(r));
}

// ASSERT macros need a function returning void, so a failed build is only noted here before
// value() is called.
HttpClient client(ClientOptions o = {}) {
    auto c = build_http_client(o);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
}

ClientOptions trusting_test_ca() {
    ClientOptions o;
    o.ca_file = test::test_ca_file();
    return o;
}

// The marks of an Http failure and the text the player sees.
void expect_failure(const Result<Response>& r, bool timeout, bool connect, std::string_view shown);

// Hands back an empty static record when there is no Http error, so callers can go on reading
// fields; the failure is already noted by then. Returning a reference to a local object would
// dangle.
const Error::Http& http_of(const Result<Response>& r) {
    static const Error::Http none{};
    if (r.ok() || !r.error().get<Error::Http>()) {
        ADD_FAILURE() << "expected an Http error";
        return none;
    }
    return *r.error().get<Error::Http>();
}

// The two marks are independent: a connection that was never made in time carries both, a broken
// transfer carries neither. The text is compared only when there is an error to take it from.
void expect_failure(const Result<Response>& r, bool timeout, bool connect, std::string_view shown) {
    const auto& h = http_of(r);
    EXPECT_EQ(h.timeout, timeout);
    EXPECT_EQ(h.connect, connect);
    if (!r.ok()) {
        EXPECT_EQ(user_message(r.error()), shown);
    }
}

constexpr std::string_view kTimeoutText = "Сервер не ответил вовремя. Проверьте интернет и попробуйте ещё раз.";
constexpr std::string_view kNoLinkText = "Нет связи с сервером. Проверьте интернет; в России может понадобиться VPN.";
constexpr std::string_view kBrokenText = "Связь с сервером прервалась. Попробуйте ещё раз.";

// Covers a plain GET, a POST with a body and a streamed ranged GET, because send() and open() must
// set the same default headers.
TEST(HttpClient, SendsUserAgentAcceptAndEncodingOnEveryKindOfRequest) {
    HttpServer srv;
    srv.route("/a", [](const ServerRequest&) { return test::text_reply(200, "ok"); });
    auto c = client();

    ASSERT_TRUE(get(c, srv.url("/a")).ok());
    Request post;
    post.method = "POST";
    post.url = srv.url("/a");
    post.body = std::string(5000, 'x');  // large enough that curl would ask for 100-continue
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    auto pr = get(c, post);
    ASSERT_TRUE(pr.ok());
    EXPECT_EQ(pr->body, "ok");
    Request ranged;
    ranged.url = srv.url("/a");
    ranged.headers = {{"Range", "bytes=0-1"}};
    auto streamed = run<bool>([&]() -> asio::awaitable<bool> {
        auto s = co_await c.open(ranged);
        if (!s) co_return false;
        // Reads to the end before returning: an empty optional means the body is complete and
        // gives true, an error gives false.
        while (true) {
            auto ch = co_await (*s)->next_chunk(5s);
            if (!ch || !*ch) co_return ch.ok();
        }
    });
    EXPECT_TRUE(streamed);

    auto log = srv.requests();
    // The requests ran one after another, so the log order is GET, POST, ranged GET, and the
    // indexes below rely on it.
    ASSERT_EQ(log.size(), 3u);
    for (const auto& rq : log) {
        EXPECT_EQ(rq.header("User-Agent"), "OrvellinLauncher/" ORV_VERSION) << rq.method;
        EXPECT_EQ(rq.header("Accept"), "*/*") << rq.method;
        EXPECT_EQ(rq.header("Accept-Encoding"), "gzip,br") << rq.method;
        EXPECT_FALSE(rq.header("Expect")) << rq.method;
        EXPECT_FALSE(rq.header("Cookie"));
    }
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].body, std::string(5000, 'x'));
    EXPECT_EQ(log[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[2].range(), "bytes=0-1");
}

TEST(HttpClient, MethodsAndBodiesArriveAsSent) {
    HttpServer srv;
    // Echoes method and body, so each answer proves what arrived. For HEAD the handler builds
    // "HEAD:", but the expected body is empty because such an answer carries none.
    srv.fallback([](const ServerRequest& rq) { return test::text_reply(200, rq.method + ":" + rq.body); });
    auto c = client();
    struct Case {
        const char* method;
        std::string body;
        const char* answer;
    } cases[] = {
        {"GET", "", "GET:"},          {"POST", "a=1&b=%20", "POST:a=1&b=%20"}, {"POST", "", "POST:"},
        {"PUT", "{\"x\":1}", "PUT:{\"x\":1}"}, {"DELETE", "", "DELETE:"},  {"HEAD", "", ""},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.method);
        // Without clearing, log[0] would still be the first case's request.
        srv.clear_log();
        Request r;
        r.method = cs.method;
        r.url = srv.url("/m");
        r.body = cs.body;
        auto res = get(c, r);
        ASSERT_TRUE(res.ok()) << error_text(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, cs.answer);
        auto log = srv.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].method, cs.method);
        EXPECT_EQ(log[0].body, cs.body);
        // An empty POST must still announce a length of 0; otherwise a server could wait for a
        // body or refuse the request.
        if (std::string_view(cs.method) == "POST") {
            EXPECT_EQ(log[0].header("Content-Length"), std::to_string(cs.body.size()));
        }
    }
}

TEST(HttpClient, CallerHeadersReplaceDefaults) {
    HttpServer srv;
    auto c = client();
    Request r;
    r.url = srv.url("/x");
    // curl treats "Name:" with nothing after it as an order to drop the header, so an empty value
    // needs its own form to reach the server. The check below tells an empty header from an absent
    // one.
    r.headers = {{"Accept", "application/json"}, {"Accept-Encoding", "identity"}, {"X-Empty", ""}};
    auto res = get(c, r);
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res->status, 404);  // a status is an answer, not an error
    auto rq = srv.requests().at(0);
    EXPECT_EQ(rq.header("Accept"), "application/json");
    EXPECT_EQ(rq.header("Accept-Encoding"), "identity");
    EXPECT_EQ(rq.header("X-Empty"), "");
}

TEST(HttpClient, DecodesGzipAndBrotliBodiesUnlessTheCallerAskedForAnEncoding) {
    std::string plain;
    // Repetitive text compresses well, and the ASSERT_LT below confirms that the server's bytes
    // differ from the plain text.
    for (int i = 0; i < 20000; ++i) plain += "строка " + std::to_string(i) + "\n";
    struct Case {
        const char* encoding;
        std::string bytes;
    } cases[] = {{"gzip", test::gzip_bytes(plain)}, {"br", test::brotli_bytes(plain)}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.encoding);
        ASSERT_LT(cs.bytes.size(), plain.size());
        HttpServer srv;
        srv.route("/doc", [&](const ServerRequest&) {
            Reply r;
            r.headers = {{"Content-Encoding", cs.encoding}};
            r.body = cs.bytes;
            return r;
        });
        auto c = client();
        auto decoded = get(c, srv.url("/doc"));
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded->body, plain);

        // Naming an encoding turns decoding off, even one the client could decode: the caller gets
        // the bytes exactly as served. Code that sets this header therefore has to unpack the body
        // itself.
        auto raw = get(c, request(srv.url("/doc"), {{"Accept-Encoding", cs.encoding}}));
        ASSERT_TRUE(raw.ok());
        EXPECT_EQ(raw->body, cs.bytes);
    }
}

TEST(HttpClient, FollowsTenRedirectsAndRefusesTheEleventhOrAnotherScheme) {
    HttpServer srv;
    // /hop/N redirects to /hop/N-1; /hop/0 answers.
    srv.fallback([&](const ServerRequest& rq) {
        // rfind with position 0 is a prefix test, and substr(5) skips "/hop/". For "/hop/10", n is
        // 10 and the answer is a 301 to /hop/9, which in turn gives a 302, so both codes are
        // followed in one chain.
        if (rq.path.rfind("/hop/", 0) != 0) return test::text_reply(404, "");
        int n = std::stoi(rq.path.substr(5));
        if (n == 0) return test::text_reply(200, "end");
        return test::redirect_reply("/hop/" + std::to_string(n - 1), n % 2 ? 302 : 301);
    });
    srv.route("/ftp", [](const ServerRequest&) { return test::redirect_reply("ftp://127.0.0.1/x"); });
    srv.route("/file", [](const ServerRequest&) { return test::redirect_reply("file:///etc/passwd"); });
    auto c = client();

    auto ten = get(c, srv.url("/hop/10"));
    ASSERT_TRUE(ten.ok());
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->body, "end");
    EXPECT_EQ(ten->final_url, srv.url("/hop/0"));
    // Ten redirects make eleven requests, /hop/10 down to /hop/0.
    EXPECT_EQ(srv.request_count(), 11u);

    srv.clear_log();
    auto eleven = get(c, srv.url("/hop/11"));
    ASSERT_FALSE(eleven.ok());
    // Redirect answers did arrive, but none of their codes is reported as the status of the
    // failure.
    EXPECT_FALSE(http_of(eleven).status);
    EXPECT_EQ(srv.request_count(), 11u);  // the eleventh hop is never requested
    expect_failure(eleven, false, false, kBrokenText);

    // Only http and https targets may be followed; a server must not be able to steer the client
    // to a local file or another protocol.
    for (const char* path : {"/ftp", "/file"}) {
        auto r = get(c, srv.url(path));
        EXPECT_FALSE(r.ok()) << path;
    }
}

// The sink is a separate server, so its request count shows directly whether the POST body was
// passed on to the redirect target.
TEST(HttpClient, ARequestThatFollowsNoRedirectGetsThe3xxAndTheTargetNothing) {
    HttpServer sink;
    sink.fallback([](const ServerRequest&) { return test::text_reply(200, "got it"); });
    HttpServer srv;
    for (int code : {301, 302, 303, 307, 308})
        srv.route("/r" + std::to_string(code),
                  [&, code](const ServerRequest&) { return test::redirect_reply(sink.url("/steal"), code); });
    auto c = client();
    for (int code : {301, 302, 303, 307, 308}) {
        Request r = request(srv.url("/r" + std::to_string(code)));
        r.method = "POST";
        r.body = "refresh_token=secret";
        r.follow_redirects = false;
        auto res = get(c, r);
        ASSERT_TRUE(res.ok()) << code;
        EXPECT_EQ(res->status, code);
        // The caller still gets the target address and can decide for itself what to do with it.
        EXPECT_EQ(res->header("Location"), sink.url("/steal")) << code;
    }
    EXPECT_EQ(sink.request_count(), 0u);

    // The switch is per request: the same client still follows by default.
    Request r = request(srv.url("/r307"));
    // A 307 obliges the client to repeat the method and body, so the sink must receive "x=1" and
    // not a bare GET.
    r.method = "POST";
    r.body = "x=1";
    auto followed = get(c, r);
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(followed->body, "got it");
    ASSERT_EQ(sink.request_count(), 1u);
    EXPECT_EQ(sink.requests()[0].body, "x=1");
}

TEST(HttpClient, StatusTextHasThePhraseOrAMarkForNone) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    // 299 has no registered phrase, so it shows the mark.
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(HttpClient, RequestLimitEndsAWaitForAnAnswerThatNeverComes) {
    HttpServer srv;
    // The connection is accepted and the request read, so the limit on the whole request is what
    // ends the wait. That is why the connect mark stays false below.
    srv.route("/hang", [](const ServerRequest&) { return Reply{.never_answer = true}; });
    auto c = client();
    Request r;
    r.url = srv.url("/hang");
    r.timeout = 300ms;
    auto res = get(c, r);
    expect_failure(res, true, false, kTimeoutText);
    ASSERT_FALSE(res.ok());
    // The detailed text names the address, unlike the one shown to the player.
    EXPECT_NE(error_text(res.error()).find("/hang"), std::string::npos);
}

TEST(HttpClient, ConnectionNotEstablishedWithinTheConnectLimitIsTimeoutAndConnectFailure) {
    SilentServer silent;  // accepts TCP, never answers the TLS hello
    test::StuckListener stuck;  // never completes the TCP handshake
    ClientOptions o;
    // The connect limit covers the TLS handshake as well as TCP: the first address gets stuck
    // after TCP is up, the second before it, and both must end with the same two marks.
    o.connect_timeout = 300ms;
    auto c = client(o);
    for (const auto& url : {silent.url("https"), stuck.url("http")}) {
        SCOPED_TRACE(url);
        expect_failure(get(c, url), true, true, kTimeoutText);
    }
    // One accepted connection means that the timed-out attempt was not silently repeated.
    EXPECT_EQ(silent.accepted(), 1u);
}

TEST(HttpClient, ConnectionFailuresAreMarkedAsSuch) {
    // A port nobody listens on: take a free one and close it again.
    std::uint16_t dead_port;
    {
        // The server's destructor frees the port at the end of this block, so a later connection
        // to it is refused.
        SilentServer s;
        dead_port = s.port();
    }
    HttpServer tls({.tls = true});
    tls.route("/ok", [](const ServerRequest&) { return test::text_reply(200, "secure"); });

    // A successful request comes first, so the certificate failures below cannot be put down to a
    // broken TLS server.
    auto trusted = client(trusting_test_ca());
    auto ok = get(trusted, tls.url("/ok"));
    ASSERT_TRUE(ok.ok()) << error_text(ok.error());
    EXPECT_EQ(ok->body, "secure");

    auto untrusted = client();  // system roots only
    struct Case {
        const char* what;
        HttpClient* c;
        std::string url;
    } cases[] = {
        {"refused", &trusted, "http://127.0.0.1:" + std::to_string(dead_port) + "/"},
        {"unknown CA", &untrusted, tls.url("/ok")},
        {"wrong host name", &trusted, "https://127.0.0.2:" + std::to_string(tls.port()) + "/ok"},
    };
    for (auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        // A rejected certificate counts as a failure to connect, just like a refused port, because
        // no request could be sent yet.
        expect_failure(get(*cs.c, cs.url), false, true, kNoLinkText);
    }
}

TEST(HttpClient, StatusErrorsGiveTheServerTexts) {
    HttpServer srv;
    // The path is the status to return: "/503" answers 503.
    srv.fallback([](const ServerRequest& rq) { return test::text_reply(std::stoi(rq.path.substr(1)), "body"); });
    auto c = client();
    struct Case {
        int status;
        const char* text;
    } cases[] = {
        {500, "Сервер временно недоступен. Попробуйте позже."},
        {503, "Сервер временно недоступен. Попробуйте позже."},
        {404, "Сервер отклонил запрос. Попробуйте позже."},
        {429, "Сервер отклонил запрос. Попробуйте позже."},
    };
    for (const auto& cs : cases) {
        auto r = get(c, srv.url("/" + std::to_string(cs.status)));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->status, cs.status);
        EXPECT_EQ(r->body, "body");
        // The client itself returns any status as a plain response; check_status is the separate
        // step that turns 4xx and 5xx into errors. Callers that skip it have to look at the status
        // themselves.
        auto checked = check_status(std::move(r).value());
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(http_of(checked).status, cs.status);
        EXPECT_EQ(user_message(checked.error()), cs.text);
        EXPECT_NE(error_text(checked.error()).find(std::to_string(cs.status)), std::string::npos);
    }
    // A 2xx without a body passes through unchanged.
    auto fine = check_status(get(c, srv.url("/204")).value());
    EXPECT_TRUE(fine.ok());
}

TEST(HttpClient, TruncatedBodyIsAnInterruptedConnection) {
    HttpServer srv;
    // The answer breaks off after 1000 of its 100000 bytes. A caller must get an error here and
    // not a short body that looks complete.
    srv.route("/cut", [](const ServerRequest&) { return Reply{.body = std::string(100000, 'a'), .truncate_after = 1000}; });
    auto c = client();
    expect_failure(get(c, srv.url("/cut")), false, false, kBrokenText);
}

TEST(HttpClient, ClosedWithoutAnswerIsAnError) {
    HttpServer srv;
    srv.route("/drop", [](const ServerRequest&) { return Reply{.close_without_answer = true}; });
    auto c = client();
    // The connection was made before it was dropped, so this is a broken link and not a failure to
    // connect.
    expect_failure(get(c, srv.url("/drop")), false, false, kBrokenText);
}

TEST(HttpClient, UnsafeHeadersAndAddressesAreRefusedBeforeSending) {
    HttpServer srv;
    auto c = client();
    Request injected;
    injected.url = srv.url("/x");
    // A line break inside a value would end the header and start a second one, X-Evil. The other
    // two requests have a space in a header name, which HTTP does not allow, and a line break in
    // the address.
    injected.headers = {{"X-Token", "a\r\nX-Evil: 1"}};
    Request bad_name;
    bad_name.url = srv.url("/x");
    bad_name.headers = {{"X Bad", "1"}};
    Request bad_url;
    bad_url.url = srv.url("/x\r\nHost: other");
    for (auto* r : {&injected, &bad_name, &bad_url}) EXPECT_FALSE(get(c, *r).ok());
    // The refusal has to come before anything is written, so the server sees no request at all.
    EXPECT_EQ(srv.request_count(), 0u);
}

// Proxies come from the environment as it was when the client was built.
class ProxyEnv : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a leftover variable would redirect the
    // tests that follow. Values set before the test run are removed too, not restored.
    void TearDown() override {
        for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                              "NO_PROXY", "no_proxy", "REQUEST_METHOD"})
            unsetenv(v);
    }
    // Turning down the CONNECT keeps the target out of play; the proxies' own logs then tell which
    // of them was chosen.
    static Reply refuse_tunnel(const ServerRequest&) { return test::text_reply(403, "no"); }
};

TEST_F(ProxyEnv, HttpsProxyIsReadAtBuildAndNotAfter) {
    HttpServer target({.tls = true});
    HttpServer first, second;
    first.fallback(refuse_tunnel);
    second.fallback(refuse_tunnel);

    setenv("HTTPS_PROXY", first.url().c_str(), 1);
    auto c = client(trusting_test_ca());
    // Changed after the build, so this client must keep using the first proxy.
    setenv("HTTPS_PROXY", second.url().c_str(), 1);
    EXPECT_FALSE(get(c, target.url("/x")).ok());  // the tunnel is refused
    auto log = first.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "CONNECT");
    // For https the proxy learns only host and port; the path stays inside the tunnel.
    EXPECT_EQ(log[0].target, "127.0.0.1:" + std::to_string(target.port()));
    EXPECT_EQ(log[0].header("User-Agent"), "OrvellinLauncher/" ORV_VERSION);
    EXPECT_EQ(second.request_count(), 0u);
    EXPECT_EQ(target.request_count(), 0u);

    // A newly built client picks up the current value, so the second proxy gets its first request
    // and the first gets no more.
    auto later = client(trusting_test_ca());
    EXPECT_FALSE(get(later, target.url("/x")).ok());
    EXPECT_EQ(second.request_count(), 1u);
    EXPECT_EQ(first.request_count(), 1u);
}

TEST_F(ProxyEnv, HttpProxyIsIgnoredUnderCgiAndNoProxyIsHonoured) {
    HttpServer target, proxy;
    proxy.fallback([](const ServerRequest&) { return test::text_reply(200, "via proxy"); });
    target.fallback([](const ServerRequest&) { return test::text_reply(200, "direct"); });

    setenv("http_proxy", proxy.url().c_str(), 1);
    auto plain = client();
    auto via = get(plain, target.url("/p"));
    ASSERT_TRUE(via.ok());
    EXPECT_EQ(via->body, "via proxy");
    ASSERT_EQ(proxy.request_count(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, target.url("/p"));  // absolute form, as a proxy gets it

    // REQUEST_METHOD marks a CGI process, where a visitor's "Proxy" header turns up as HTTP_PROXY.
    // The plain http proxy variable is therefore not believed while it is set.
    setenv("REQUEST_METHOD", "GET", 1);
    auto cgi = client();
    auto direct = get(cgi, target.url("/p"));
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(direct->body, "direct");
    // Removed before the next client is built; otherwise the direct answer below could come from
    // the CGI rule and prove nothing about NO_PROXY.
    unsetenv("REQUEST_METHOD");

    setenv("NO_PROXY", "127.0.0.1", 1);
    auto excepted = client();
    auto bypass = get(excepted, target.url("/p"));
    ASSERT_TRUE(bypass.ok());
    EXPECT_EQ(bypass->body, "direct");
    // Still the one request from the first client: neither of the later two went through the
    // proxy.
    EXPECT_EQ(proxy.request_count(), 1u);
}

TEST(HttpClientStream, SlowConsumerKeepsTheBufferWithinItsBound) {
    std::string data(4 << 20, '\0');
    // The first term alone repeats every 256 bytes; the second changes every 512, so lost, doubled
    // or swapped blocks show up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
    HttpServer srv;
    srv.route_bytes("/big.bin", data);
    ClientOptions o;
    // A small mark of 65536 bytes against a body of 4 MiB makes the client pause the transfer many
    // times.
    o.stream_buffer = 64 * 1024;
    auto c = client(o);
    Request r;
    r.url = srv.url("/big.bin");
    r.headers = {{"Accept-Encoding", "identity"}};

    std::size_t largest = 0;
    std::string got;
    auto ok = run<bool>([&]() -> asio::awaitable<bool> {
        auto s = co_await c.open(r, 5s);
        if (!s) co_return false;
        EXPECT_EQ((*s)->status(), 200);
        // Header names match without regard to case.
        EXPECT_EQ((*s)->header("content-length"), std::to_string(data.size()));
        asio::steady_timer t(co_await asio::this_coro::executor);
        for (;;) {
            auto ch = co_await (*s)->next_chunk(10s);
            if (!ch) co_return false;
            // An empty optional is the end of the body; an empty string is never used for that, as
            // the next check demands.
            if (!*ch) co_return true;
            EXPECT_FALSE((*ch)->empty());
            largest = std::max(largest, (*ch)->size());
            got += **ch;
            t.expires_after(3ms);  // slower than loopback
            co_await t.async_wait(asio::use_awaitable);
        }
    });
    ASSERT_TRUE(ok);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(got == data);
    // The mark plus at most one block that curl delivered before the pause.
    EXPECT_LE(largest, o.stream_buffer + CURL_MAX_WRITE_SIZE);
    // The bounds are 65536 and 65536 + 16384 = 81920 bytes. Without the lower one the test would
    // also pass if the buffer had never filled.
    EXPECT_GE(largest, o.stream_buffer);  // the consumer really was slower
}

// A reader that hands every piece back to be received into gets the body intact, no old bytes in it.
TEST(HttpClientStream, PiecesHandedBackAreReceivedIntoAgain) {
    std::string data(3 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7) ^ (i >> 11));
    HttpServer srv;
    srv.route_bytes("/big.bin", data);
    auto c = client();
    Request r;
    r.url = srv.url("/big.bin");
    r.headers = {{"Accept-Encoding", "identity"}};

    std::string got;
    auto ok = run<bool>([&]() -> asio::awaitable<bool> {
        auto s = co_await c.open(r, 5s);
        if (!s) co_return false;
        std::string back(1 << 20, 'x');  // a full spare: its old contents must not show
        for (;;) {
            // The string is given away with each call and gets a new value from the returned piece
            // further down, so a single buffer can circulate. The piece must be copied into `got`
            // before it is handed back.
            auto ch = co_await (*s)->next_chunk(10s, std::move(back));
            if (!ch) co_return false;
            if (!*ch) co_return true;
            EXPECT_FALSE((*ch)->empty());
            got += **ch;
            back = std::move(**ch);
        }
    });
    ASSERT_TRUE(ok);
    EXPECT_TRUE(got == data);
}

// The file has 16 bytes, indexes 0 to 15. "bytes=10-" therefore ends at 15, while a range starting
// at 16 gets a 416 whose Content-Range gives only the size. That 416 still comes back as a
// response, so callers must check the status.
TEST(HttpClientStream, RangedRequestsReachTheServerAndPartialAnswersComeBack) {
    std::string data = "0123456789abcdef";
    HttpServer srv;
    srv.route_bytes("/f", data);
    auto c = client();
    struct Case {
        const char* range;
        long status;
        const char* body;
        const char* content_range;
    } cases[] = {
        {"bytes=4-7", 206, "4567", "bytes 4-7/16"},
        {"bytes=10-", 206, "abcdef", "bytes 10-15/16"},
        {"bytes=16-20", 416, "", "bytes */16"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.range);
        auto res = get(c, request(srv.url("/f"), {{"Range", cs.range}}));
        ASSERT_TRUE(res.ok());
        EXPECT_EQ(res->status, cs.status);
        EXPECT_EQ(res->body, cs.body);
        EXPECT_EQ(res->header("Content-Range"), cs.content_range);
    }
}

TEST(HttpClientStream, ReadAndHeadLimitsEndStalledTransfers) {
    HttpServer srv;
    srv.route("/stall", [](const ServerRequest&) { return Reply{.body = std::string(200000, 'b'), .stall_after = 5000}; });
    srv.route("/late", [](const ServerRequest&) { return Reply{.delay = 3s}; });
    auto c = client();
    auto res = run<Result<bool>>([&]() -> asio::awaitable<Result<bool>> {
        Request r;
        r.url = srv.url("/stall");
        auto s = co_await c.open(r);
        if (!s) co_return std::move(s).error();
        std::size_t got = 0;
        for (;;) {
            // The limit applies to each wait for a piece, not to the whole body. 5000 bytes come
            // through and the next wait runs out after 200 ms.
            auto ch = co_await (*s)->next_chunk(200ms);
            if (!ch) {
                // Bytes received before the stall are delivered first; the error comes only after
                // them.
                EXPECT_EQ(got, 5000u);
                co_return std::move(ch).error();
            }
            if (!*ch) co_return true;
            got += (*ch)->size();
        }
    });
    ASSERT_FALSE(res.ok());
    ASSERT_TRUE(res.error().get<Error::Http>());
    EXPECT_TRUE(res.error().get<Error::Http>()->timeout);
    // The stream is destroyed with its coroutine, which closes the connection. The server notices
    // a little later, hence the polling.
    EXPECT_TRUE(test::wait_until([&] { return srv.open_connections() == 0; }));

    auto head = run<Result<bool>>([&]() -> asio::awaitable<Result<bool>> {
        Request r;
        r.url = srv.url("/late");
        // The second argument of open() limits the wait for the answer's head. The connection is
        // up by then, so the failure is a timeout without the connect mark.
        auto s = co_await c.open(r, 200ms);
        if (!s) co_return std::move(s).error();
        co_return true;
    });
    ASSERT_FALSE(head.ok());
    ASSERT_TRUE(head.error().get<Error::Http>());
    EXPECT_TRUE(head.error().get<Error::Http>()->timeout);
    EXPECT_FALSE(head.error().get<Error::Http>()->connect);
}

TEST(HttpClientStream, CancelFromAnotherTaskFreesTheConnectionAndTheClientGoesOn) {
    HttpServer srv;
    srv.route("/stall", [](const ServerRequest&) { return Reply{.body = std::string(1 << 20, 'c'), .stall_after = 1000}; });
    srv.route("/ok", [](const ServerRequest&) { return test::text_reply(200, "next"); });
    auto c = client();

    asio::io_context io;
    // The outer optional tells whether the second next_chunk() returned at all, the Result whether
    // it failed, and the inner optional whether the body ended.
    std::optional<Result<std::optional<std::string>>> pending;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            Request r;
            r.url = srv.url("/stall");
            auto s = co_await c.open(r);
            if (!s) co_return;
            // `s` keeps ownership; the bare pointer lets the second task reach the same stream,
            // and it stays valid because this coroutine is still waiting when cancel() is called.
            BodyStream* stream = s->get();
            // Takes the 1000 bytes sent before the stall, so that the next call really has to
            // wait.
            auto first = co_await stream->next_chunk();
            EXPECT_TRUE(first.ok() && *first);
            // Another task cancels while this one waits for more.
            auto canceller = [stream]() -> asio::awaitable<void> {
                asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
                co_await t.async_wait(asio::use_awaitable);
                stream->cancel();
            };
            auto ex = co_await asio::this_coro::executor;
            asio::co_spawn(ex, canceller, asio::detached);
            pending.emplace(co_await stream->next_chunk());
        },
        asio::detached);
    // Returns once both tasks are done; a cancel() that failed to wake the reader would leave the
    // test hanging here.
    io.run();
    ASSERT_TRUE(pending);
    ASSERT_FALSE(pending->ok());
    // Cancelling is a kind of error of its own, so callers can tell it from a network failure.
    EXPECT_TRUE(pending->error().is_cancelled());
    EXPECT_TRUE(test::wait_until([&] { return srv.open_connections() == 0; }));

    // Only the stream was cancelled; the client it came from must still serve requests.
    auto next = get(c, srv.url("/ok"));
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->body, "next");
}

TEST(HttpClientStream, AsioCancellationAbortsASend) {
    using namespace asio::experimental::awaitable_operators;
    HttpServer srv;
    srv.route("/hang", [](const ServerRequest&) { return Reply{.never_answer = true}; });
    auto c = client();
    auto timer_won = run<bool>([&]() -> asio::awaitable<bool> {
        Request r;
        r.url = srv.url("/hang");
        asio::steady_timer t(co_await asio::this_coro::executor, 200ms);
        // `||` waits for whichever operation finishes first and cancels the other; index 1 of the
        // variant is the timer. The abandoned send must then let go of its connection, which the
        // server check confirms.
        auto v = co_await (c.send(r) || t.async_wait(asio::use_awaitable));
        co_return v.index() == 1;
    });
    EXPECT_TRUE(timer_won);
    EXPECT_TRUE(test::wait_until([&] { return srv.open_connections() == 0; }));
}

TEST(HttpClientPool, ReusesIdleConnectionsAndOpensSeparateOnesForParallelRequests) {
    HttpServer srv;
    srv.route("/slow", [](const ServerRequest&) {
        Reply r = test::text_reply(200, "s");
        r.delay = 200ms;
        return r;
    });
    srv.route("/fast", [](const ServerRequest&) { return test::text_reply(200, "f"); });
    auto c = client();
    // One after another, each request finds the previous connection idle, so a single one serves
    // all three.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(c, srv.url("/fast")).ok());
    EXPECT_EQ(srv.connections_accepted(), 1u);

    // Copies of the client share its pool; four requests at once get four connections.
    asio::io_context io;
    int done = 0;
    for (int i = 0; i < 4; ++i) {
        // Each coroutine carries its own copy. If copies had pools of their own, the idle
        // connection would go unused and the server would count five.
        HttpClient copy = c;
        asio::co_spawn(
            io,
            [copy, &srv, &done]() mutable -> asio::awaitable<void> {
                Request r;
                r.url = srv.url("/slow");
                auto res = co_await copy.send(r);
                EXPECT_TRUE(res.ok());
                ++done;
            },
            asio::detached);
    }
    io.run();
    EXPECT_EQ(done, 4);
    // All four were being served at the same time, so none waited for another's connection.
    EXPECT_EQ(srv.peak_concurrency(), 4u);
    EXPECT_EQ(srv.connections_accepted(), 4u);  // the idle one plus three new
}

TEST(HttpClientPool, ClientsWorkFromManyThreads) {
    HttpServer srv;
    srv.route("/n", [](const ServerRequest& rq) { return test::text_reply(200, rq.query); });
    auto c = client();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // The query is unique to thread and step, for example 307 for thread 3 at step 7,
                // so an answer delivered to the wrong request would be noticed.
                auto q = std::to_string(t * 100 + i);
                auto r = get(c, srv.url("/n?" + q));
                if (r.ok() && r->body == q) ++ok;
            }
        });
    for (auto& th : threads) th.join();
    // 4 threads with 10 requests each.
    EXPECT_EQ(ok.load(), 40);
}

// `count` requests at once to `url`, each answered after a short delay so they overlap.
void parallel_gets(HttpClient& c, const std::string& url, int count) {
    asio::io_context io;
    for (int i = 0; i < count; ++i)
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                Request r;
                r.url = url;
                EXPECT_TRUE((co_await c.send(r)).ok());
            },
            asio::detached);
    io.run();
}

// The delay keeps each connection busy while the others start; with instant answers a few
// connections could serve them all and the counts in the pool tests would not hold.
HttpServer::Handler slow_reply() {
    return [](const ServerRequest&) {
        Reply r = test::text_reply(200, "s");
        r.delay = 150ms;
        return r;
    };
}

TEST(HttpClientPool, HostsUsedInTurnsKeepTheirIdleConnections) {
    // The catalog host, the files host and the site each get their share of the idle cache.
    HttpServer a, b, c;
    for (auto* srv : {&a, &b, &c}) srv->route("/slow", slow_reply());
    // 0 asks for the smallest pool, which still keeps eight idle connections for a host.
    auto built = build_http_client(0);
    ASSERT_TRUE(built.ok());
    HttpClient client = *built;
    for (int turn = 0; turn < 3; ++turn)
        for (auto* srv : {&a, &b, &c}) parallel_gets(client, srv->url("/slow"), 8);
    for (auto* srv : {&a, &b, &c}) {
        // Each host gets 3 turns of 8 requests, 24 in all, over the 8 connections of its first
        // turn. Together the hosts leave 24 idle, so a total limit of 8 would close some between
        // turns and push this count up.
        EXPECT_EQ(srv->connections_accepted(), 8u);
        EXPECT_EQ(srv->request_count(), 24u);
    }
}

// With n = 0 the pool keeps 8 of the ten, so the second round opens 2 more, 12 in total. With n =
// 9 it opens one, 11 in total. With n = 1000 only ten connections exist to be kept, so none is
// opened.
TEST(HttpClientPool, KeepsAtMostMaxOfNAndEightIdleConnections) {
    // Ten requests at once leave ten connections; the pool keeps max(n, 8) of them for the next ten.
    struct Case {
        std::uint64_t n;
        std::size_t kept;
    } cases[] = {{0, 8}, {8, 8}, {9, 9}, {1000, 10}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.n);
        HttpServer srv;
        srv.route("/slow", slow_reply());
        auto built = build_http_client(cs.n);
        ASSERT_TRUE(built.ok());
        HttpClient c = *built;
        parallel_gets(c, srv.url("/slow"), 10);
        // Stops here unless the first round really opened ten connections, since the sum below
        // starts from that number.
        ASSERT_EQ(srv.connections_accepted(), 10u);
        parallel_gets(c, srv.url("/slow"), 10);
        EXPECT_EQ(srv.connections_accepted(), 10u + (10u - cs.kept));
    }
}

}  // namespace
}  // namespace orv::net
