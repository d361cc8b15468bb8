/*
 * Runs HTTP transfers on curl's multi-socket interface, driven by an Asio loop on a thread of its
 * own for each client built here. A coroutine validates and configures a transfer on its own
 * thread, then posts it to that loop. Curl's callbacks there collect the response head and a
 * bounded body buffer, and completion handlers carry both back to the coroutine's executor. The
 * head must be awaited first; the body is then pulled one piece at a time, and each pull also
 * restarts a transfer that was paused on a full buffer. `open` gives the caller this stream, while
 * `send` drains it into one response. The loop stops when the last client or stream that shares it
 * is gone.
 */
#include "net/http_client.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <thread>
#include <unordered_map>

#include <asio.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/socket.hpp"

namespace orv::net {

namespace {

// Caps the quarter of the high-water mark that make_transfer asks for: a mark of 1 MiB gives 256
// KiB, while 4 MiB would give 1 MiB and is cut to 512 KiB.
constexpr std::size_t kMaxReadBlock = 512 * 1024;  // curl refuses larger receive buffers

bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && text::iequals_ascii(s.substr(0, prefix.size()), prefix);
}

// Only the end loses CR and LF: header lines arrive from curl with their line ending, and
// on_header recognises the end of a head by a line that is empty after this trim.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The address as it may appear in the log: without query and fragment, which can carry tokens.
std::string url_for_log(std::string_view url) {
    auto cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass for
        // control characters without this cast.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Printable ASCII without space or colon. make_transfer applies the same test to the method.
bool valid_header_name(std::string_view n) {
    if (n.empty()) return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != ':';
    });
}

// CR or LF would start another header line, and NUL would cut the C string given to curl. Tabs and
// non-ASCII bytes pass.
bool valid_header_value(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

// The first match wins, ignoring ASCII case. Later values of a repeated header are reached only by
// walking the list.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (text::iequals_ascii(k, name)) return v;
    return std::nullopt;
}

namespace detail {

// Read once per client in build_http_client, so later changes of the environment do not reach a
// client that exists. An empty string means not set.
struct Proxies {
    std::string all, http, https, no_proxy;
};

namespace {

Proxies read_proxy_env() {
    // The upper-case name wins, but a variable that is set to nothing counts as absent, so the
    // lower-case one is still tried.
    auto get = [](const char* upper, const char* lower) -> std::string {
        for (const char* name : {upper, lower}) {
            const char* v = std::getenv(name);
            if (v && *v) return v;
        }
        return {};
    };
    Proxies p;
    p.all = get("ALL_PROXY", "all_proxy");
    // Under CGI, HTTP_PROXY may come from a request header (the "Proxy:" header), so it is not trusted.
    if (!std::getenv("REQUEST_METHOD")) p.http = get("HTTP_PROXY", "http_proxy");
    p.https = get("HTTPS_PROXY", "https_proxy");
    p.no_proxy = get("NO_PROXY", "no_proxy");
    return p;
}

}  // namespace

// The head of one hop. on_header starts it afresh at each status line, so headers of a redirect or
// of a 1xx reply never mix with those of the final response.
struct Head {
    long status = 0;
    Headers headers;
    std::string final_url;
};

using HeadResult = Result<Head>;
using ChunkResult = Result<std::optional<std::string>>;

// A type-erased completion handler. Completion is always posted to the handler's executor,
// never run inline, because it may be reached from inside a curl callback.
template <class T>
struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(T value) = 0;
};

// One-shot: `complete` moves the handler out, so callers take the waiter out of its field with
// std::exchange before calling it.
template <class T, class Handler>
struct WaiterImpl final : Waiter<T> {
    explicit WaiterImpl(Handler&& h)
        : handler(std::move(h)), work(asio::get_associated_executor(handler)),
          slot(asio::get_associated_cancellation_slot(handler)) {}
    void complete(T value) override {
        auto ex = work.get_executor();
        // The slot is cleared before the handler runs, so a cancellation that comes later cannot
        // reach this finished wait, and the coroutine may use the slot for its next one.
        asio::post(ex, [h = std::move(handler), slot = slot, v = std::move(value)]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(h)(std::move(v));
        });
        // Released only after the post: the queued handler now keeps the executor's context busy,
        // which could otherwise run out of work in between.
        work.reset();
    }
    // Must stay the first member: members are initialised in declaration order, and `work` and
    // `slot` are both derived from the handler.
    Handler handler;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
    asio::cancellation_slot slot;
};

template <class T, class Handler>
std::unique_ptr<Waiter<T>> make_waiter(Handler&& h) {
    return std::make_unique<WaiterImpl<T, std::decay_t<Handler>>>(std::forward<Handler>(h));
}

struct Engine;

// One request and its response. While it runs, the engine's `active` map owns it and it owns the
// engine; Engine::finish and Engine::end break that ring by erasing the map entry.
struct Transfer : std::enable_shared_from_this<Transfer> {
    explicit Transfer(std::shared_ptr<Engine> e);
    ~Transfer() {
        // The handle goes before the header list, and both before the members, because curl keeps
        // plain pointers to the list, `body` and `errbuf`.
        if (easy) curl_easy_cleanup(easy);
        if (header_list) curl_slist_free_all(header_list);
    }

    // Declared before `timer`, so it is initialised first and destroyed last: the timer is bound
    // to the engine's io_context.
    std::shared_ptr<Engine> engine;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::string method;
    std::string log_url;
    std::string origin;    // scheme, host and port: the idle cache's per-host share
    bool counted = false;  // in the engine's per-host count of running transfers
    // Curl reads the request body from here without a copy, so it must not change or move while
    // the transfer runs.
    std::string body;
    char errbuf[CURL_ERROR_SIZE] = {};
    // The buffered size at which on_write pauses curl. The default never pauses, which is what
    // `send` needs.
    std::size_t high_water = std::numeric_limits<std::size_t>::max();
    bool follow = true;

    // Everything below is touched on the engine thread only.
    bool in_multi = false;
    bool finished = false;
    bool head_ready = false;
    bool connected = false;  // the current hop has a connection (TLS included)
    bool paused = false;
    bool saw_location = false;
    Head head;
    std::string buffer;
    std::string spare;  // a delivered piece given back by the reader: the next buffer
    // Tells the two ends apart: `finished` without a failure is the proper end of the body, with
    // one every further read returns that error.
    std::optional<Error> failure;
    std::unique_ptr<Waiter<HeadResult>> head_waiter;
    std::unique_ptr<Waiter<ChunkResult>> chunk_waiter;
    asio::steady_timer timer;
    // Grows at each stop. Cancelling cannot recall an expiry that is already queued, so its
    // handler compares the number it was armed with and does nothing when it is old.
    std::uint64_t timer_gen = 0;

    void arm_timer(std::chrono::milliseconds limit, Error on_expiry);
    void stop_timer() {
        ++timer_gen;
        timer.cancel();
    }
    void mark_head();
    void deliver_chunk();
    void resume();
};

struct Engine : std::enable_shared_from_this<Engine> {
    struct Sock {
        Sock(asio::io_context& io) : sd(io) {}
        asio::posix::stream_descriptor sd;
        // Curl's latest wish for this socket, as a CURL_POLL_* mask; `watch` tests its IN and OUT
        // bits.
        int want = 0;
        bool dead = false;
        // `reading` and `writing` say that a wait in that direction is outstanding, so there is at
        // most one of each.
        bool reading = false;
        bool writing = false;
    };

    ClientOptions opts;
    Proxies proxies;
    asio::io_context io;
    // Keeps the loop running while there is nothing to do. Its reset at shutdown is what lets the
    // thread end.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    CURLM* multi = nullptr;
    // The single timer curl asks for through on_timer. The head and body limits use each
    // transfer's own timer.
    asio::steady_timer timer{io};
    // Shared pointers, because a wait still queued holds its Sock after the entry is erased and
    // must find `dead` set there.
    std::map<curl_socket_t, std::shared_ptr<Sock>> socks;
    // Transfers handed to curl and not yet ended; nothing in here is `finished`. Keyed by the raw
    // pointer that curl carries as private data.
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active;
    // curl caps its idle cache only in total; the cap per host is kept here. A transfer that starts while
    // `idle_per_host` others to its host run closes its connection when done, so no more than that many
    // connections to one host are ever left idle.
    std::size_t idle_per_host = 8;
    std::unordered_map<std::string, std::size_t> running_per_host;
    bool closed = false;  // engine thread only

    // `multi` is still set here only when build_http_client gave up before an Owner existed; a
    // normal shutdown has cleaned it up on the engine thread.
    ~Engine() {
        if (multi) curl_multi_cleanup(multi);
    }

    template <class F>
    void post(F&& f) {
        asio::post(io, std::forward<F>(f));
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
        static_cast<Engine*>(userp)->socket_changed(fd, what);
        return 0;
    }
    static int on_timer(CURLM*, long ms, void* userp) {
        static_cast<Engine*>(userp)->timer_changed(ms);
        return 0;
    }

    // Curl calls this from inside its own functions when it starts, changes or ends its interest
    // in a socket. It only arms waits and never calls back into curl.
    void socket_changed(curl_socket_t fd, int what) {
        if (what == CURL_POLL_REMOVE) {
            auto it = socks.find(fd);
            if (it != socks.end()) {
                forget(*it->second);
                socks.erase(it);
            }
            return;
        }
        auto& sp = socks[fd];
        if (!sp) {
            sp = std::make_shared<Sock>(io);
            std::error_code ec;
            sp->sd.assign(fd, ec);
            if (ec) {
                log::warn(log::kHttp, "socket not watched", {log::display("error", ec.message())});
                // `sp` refers into the map, so nothing may touch it after this erase.
                socks.erase(fd);
                return;
            }
        }
        sp->want = what;
        arm(sp, fd);
    }

    // Curl owns the descriptor: Asio must never close it.
    static void forget(Sock& s) {
        // Set before the cancel. A wait that had already succeeded but whose handler is still
        // queued then sees it, and does not report a descriptor number that curl may have closed
        // or used again.
        s.dead = true;
        std::error_code ec;
        s.sd.cancel(ec);
        s.sd.release();
    }

    void arm(const std::shared_ptr<Sock>& sp, curl_socket_t fd) {
        watch(sp, fd, false);
        watch(sp, fd, true);
    }

    // Starts a single wait for one direction, unless curl does not want it or one is outstanding.
    // Waits are one-shot, so the handler arms again after each event.
    void watch(const std::shared_ptr<Sock>& sp, curl_socket_t fd, bool write) {
        bool& busy = write ? sp->writing : sp->reading;
        if (!(sp->want & (write ? CURL_POLL_OUT : CURL_POLL_IN)) || busy) return;
        busy = true;
        auto kind = write ? asio::posix::descriptor_base::wait_write : asio::posix::descriptor_base::wait_read;
        sp->sd.async_wait(kind, [this, sp, fd, write](std::error_code ec) {
            (write ? sp->writing : sp->reading) = false;
            if (ec || sp->dead || closed) return;
            // Curl may drop this socket or change `want` inside this call, hence the check of
            // `dead` before arming again. The captured `sp` keeps the flag readable even when the
            // map entry is gone.
            socket_action(fd, write ? CURL_CSELECT_OUT : CURL_CSELECT_IN);
            if (!sp->dead) arm(sp, fd);
        });
    }

    void timer_changed(long ms) {
        // A negative value is curl's request to delete the timer. Zero means act at once, and
        // still goes through the timer below; a new expiry replaces the pending one.
        if (ms < 0) {
            timer.cancel();
            return;
        }
        // Never act from inside curl's callback: the action runs from the timer.
        timer.expires_after(std::chrono::milliseconds(ms));
        timer.async_wait([this](std::error_code ec) {
            if (ec || closed) return;
            socket_action(CURL_SOCKET_TIMEOUT, 0);
        });
    }

    // Sockets and the timer both drive curl through here. Finished transfers are collected right
    // after, once curl's callbacks have returned and its handles may be removed.
    void socket_action(curl_socket_t fd, int ev) {
        int running = 0;
        curl_multi_socket_action(multi, fd, ev, &running);
        collect_done();
    }

    void collect_done() {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            CURL* easy = m->easy_handle;
            CURLcode rc = m->data.result;  // the message dies with the removal below
            char* priv = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
            // The pointer serves only as a key until the map confirms it, so a handle with no
            // entry is taken out of curl without touching its transfer.
            auto it = active.find(reinterpret_cast<Transfer*>(priv));
            if (it == active.end()) {
                curl_multi_remove_handle(multi, easy);
                continue;
            }
            // A copy of the owner, since `finish` erases the map entry that `it` points to.
            auto t = it->second;
            finish(*t, rc);
        }
    }

    void start(const std::shared_ptr<Transfer>& t) {
        if (closed) {
            end(*t, Error::cancelled());
            return;
        }
        // Counts transfers, not connections. With `idle_per_host` at 8, the first eight parallel
        // transfers see 0 to 7 and may leave their connections open; a ninth sees 8 and closes its
        // own.
        auto& running = running_per_host[t->origin];
        if (running >= idle_per_host) curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, 1L);
        ++running;
        t->counted = true;
        CURLMcode mc = curl_multi_add_handle(multi, t->easy);
        if (mc != CURLM_OK) {
            // `counted` is already set and `in_multi` is not, so the detach inside `end` takes
            // back the count and leaves curl alone.
            end(*t, Error::http(fmt::format("request could not start ({} {})", t->method, t->log_url),
                                {curl_multi_strerror(mc)}));
            return;
        }
        t->in_multi = true;
        active[t.get()] = t;
    }

    // Undoes what `start` did, each part guarded by its own flag, so a second call changes
    // nothing. Curl refuses to remove a handle from inside its callbacks; this is reached only
    // from posted work, timers and collect_done.
    void detach(Transfer& t) {
        if (t.counted) {
            t.counted = false;
            auto it = running_per_host.find(t.origin);
            // Erased at zero, so the map holds only hosts with running transfers.
            if (it != running_per_host.end() && --it->second == 0) running_per_host.erase(it);
        }
        if (t.in_multi) {
            curl_multi_remove_handle(multi, t.easy);
            t.in_multi = false;
        }
        t.paused = false;
    }

    void finish(Transfer& t, CURLcode rc) {
        auto keep = active[&t];
        detach(t);
        active.erase(&t);
        if (rc == CURLE_OK) {
            // Covers a transfer that curl completed without the callbacks settling the head: its
            // waiter is answered here from what curl knows.
            if (!t.head_ready) t.mark_head();
            // Set before deliver_chunk, which reads an empty buffer as the end of the body only
            // when this is true. When data is left, the waiting reader gets it now and the end at
            // its next read.
            t.finished = true;
            t.stop_timer();
            t.deliver_chunk();
            return;
        }
        end(t, classify(t, rc));
    }

    // Ends a transfer with an error: what is buffered is dropped, every waiter gets the error.
    void end(Transfer& t, Error e) {
        if (t.finished) {
            // A cancel after the end still stops the reading of what is buffered.
            if (e.is_cancelled() && !t.failure) {
                t.buffer.clear();
                t.failure = std::move(e);
            }
            return;
        }
        // The map may hold the last reference, and the transfer is still used after the erase.
        auto keep = t.shared_from_this();
        detach(t);
        active.erase(&t);
        t.finished = true;
        t.buffer.clear();
        // Copied, not moved, because both waiters below and any later read need the same error.
        t.failure = e;
        t.stop_timer();
        if (t.head_waiter) std::exchange(t.head_waiter, nullptr)->complete(e);
        if (t.chunk_waiter) std::exchange(t.chunk_waiter, nullptr)->complete(e);
    }

    // Turns curl's result into an error with two flags. A time-out before the connection was ready
    // sets both `timeout` and `connect`; the same code while the body arrives sets only `timeout`.
    Error classify(Transfer& t, CURLcode rc) {
        long os_errno = 0;
        curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
        bool socket_level = rc == CURLE_COULDNT_CONNECT || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR ||
                            rc == CURLE_OPERATION_TIMEDOUT;
        // A peer that vanished may show up as a receive error with ETIMEDOUT, for example after
        // unanswered keep-alive probes; that counts as a time-out too.
        bool timeout = rc == CURLE_OPERATION_TIMEDOUT || (socket_level && os_errno == ETIMEDOUT);
        bool connect = false;
        switch (rc) {
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
            case CURLE_SSL_CRL_BADFILE:
            case CURLE_PROXY:
                connect = true;
                break;
            default:
                // A time-out or a broken socket before the connection (TLS included) was up.
                connect = socket_level && !t.connected;
        }
        // From general to specific: curl's text for the code, the detail it left in `errbuf`, then
        // the system's text for the errno.
        std::vector<std::string> causes{curl_easy_strerror(rc)};
        if (t.errbuf[0]) causes.emplace_back(trim(t.errbuf));
        if (socket_level && os_errno != 0) causes.emplace_back(std::strerror(static_cast<int>(os_errno)));
        return Error::http(fmt::format("error sending request ({} {})", t.method, t.log_url), std::move(causes),
                           timeout, connect);
    }

    void shutdown_on_thread() {
        // Set first, so waits and timers already queued do nothing. Each `end` then erases its
        // entry from `active`, so the loop below terminates.
        closed = true;
        while (!active.empty()) end(*active.begin()->second, Error::cancelled());
        timer.cancel();
        // Before curl_multi_cleanup, which closes connections: Asio must have let go of the
        // descriptors by then, and a removal callback that still arrives finds no entry.
        for (auto& [fd, s] : socks) forget(*s);
        socks.clear();
        curl_multi_cleanup(multi);
        multi = nullptr;
        work.reset();
    }
};

Transfer::Transfer(std::shared_ptr<Engine> e) : engine(std::move(e)), timer(engine->io) {}

// One timer serves the head limit and the read limit, so arming it replaces whatever was set. The
// handler holds the transfer alive until it runs.
void Transfer::arm_timer(std::chrono::milliseconds limit, Error on_expiry) {
    stop_timer();
    auto gen = timer_gen;
    timer.expires_after(limit);
    timer.async_wait([self = shared_from_this(), gen, e = std::move(on_expiry)](std::error_code ec) mutable {
        if (ec || gen != self->timer_gen || self->finished) return;
        self->engine->end(*self, std::move(e));
    });
}

// Settles the response head and answers the coroutine waiting for it. From here on, on_header
// takes further header lines for trailers and ignores them.
void Transfer::mark_head() {
    head_ready = true;
    char* eff = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) head.final_url = eff;
    // Only when no status line gave a code; curl's own record fills in.
    if (head.status == 0) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    if (head_waiter) {
        stop_timer();
        std::exchange(head_waiter, nullptr)->complete(head);
    }
}

// Answers a waiting reader if there is something to say: buffered data first, then the failure or
// the end (an empty optional). Otherwise the waiter stays for the next block.
void Transfer::deliver_chunk() {
    if (!chunk_waiter) return;
    if (!buffer.empty()) {
        stop_timer();
        // The whole buffer goes out by move, and `spare` takes its place with its capacity.
        // `spare` must therefore be empty, which next_chunk ensures by clearing it.
        std::optional<std::string> piece(std::exchange(buffer, std::move(spare)));
        spare = std::string();
        std::exchange(chunk_waiter, nullptr)->complete(std::move(piece));
    } else if (finished) {
        stop_timer();
        if (failure)
            std::exchange(chunk_waiter, nullptr)->complete(*failure);
        else
            std::exchange(chunk_waiter, nullptr)->complete(std::optional<std::string>());
    }
}

// Lets curl hand over what it held back; its write callback runs inside this call.
void Transfer::resume() {
    if (paused && in_multi && !finished) {
        // Cleared before the call, because on_write runs inside it and may set the flag again;
        // clearing it afterwards would lose that pause and stall the transfer.
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }
}

namespace {

size_t on_write(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    // Body data settles the head in case on_header has not done so.
    if (!t->head_ready) t->mark_head();
    // Tested before the append, so the buffer can pass the mark by part of one block. An empty
    // buffer takes a block whatever the mark is, so even a mark of zero makes progress.
    if (!t->buffer.empty() && t->buffer.size() >= t->high_water) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;  // curl keeps this block and offers it again after the resume
    }
    t->buffer.append(p, len);
    t->deliver_chunk();
    return len;
}

size_t on_header(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    if (t->head_ready) return len;  // trailers
    std::string_view line = trim(std::string_view(p, len));
    // A new response begins: the first one, the one after a 1xx reply, or the next hop of a
    // redirect. What earlier ones left is dropped.
    if (line.substr(0, 5) == "HTTP/") {
        t->head = Head{};
        t->saw_location = false;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            // Reads at most three digits after the first space: "HTTP/1.1 404 Not Found" goes
            // through 4 and 40 to 404. The text after the code is not kept.
            for (char c : line.substr(sp + 1, 3)) {
                if (c < '0' || c > '9') break;
                code = code * 10 + (c - '0');
            }
            t->head.status = code;
        }
        return len;
    }
    if (line.empty()) {
        long s = t->head.status;
        // An interim reply such as 100; the final head follows.
        if (s >= 100 && s < 200) return len;
        // Only a redirect that curl will follow is skipped. A 304, a 3xx without Location, or any
        // 3xx with `follow` off is the final answer and goes to the caller.
        if (s >= 300 && s < 400 && s != 304 && t->saw_location && t->follow) {
            t->connected = false;  // curl follows; the next hop may connect anew
            return len;
        }
        t->mark_head();
        return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (text::iequals_ascii(name, "location")) t->saw_location = true;
    t->head.headers.emplace_back(std::move(name), std::move(value));
    return len;
}

int on_prereq(void* ud, char*, char*, int, int) {
    // Curl calls this before sending a request, once the connection is ready, new or reused.
    // classify relies on it to tell a failed connect from a failed exchange.
    static_cast<Transfer*>(ud)->connected = true;
    return CURL_PREREQFUNC_OK;
}

int on_sockopt(void* ud, curl_socket_t fd, curlsocktype purpose) {
    // `ud` points into the engine's options, which outlive the transfer. Sockets made for any
    // other purpose keep their settings.
    if (purpose == CURLSOCKTYPE_IPCXN) {
        int probes = *static_cast<const int*>(ud);
        platform::set_keepalive_probes(static_cast<std::intptr_t>(fd), probes);
    }
    return CURL_SOCKOPT_OK;
}

// "scheme://host:port" as curl reads the address (default ports filled in); empty when it does not parse.
std::string origin_of(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* parts[3] = {nullptr, nullptr, nullptr};
        curl_url_get(u, CURLUPART_SCHEME, &parts[0], 0);
        curl_url_get(u, CURLUPART_HOST, &parts[1], 0);
        curl_url_get(u, CURLUPART_PORT, &parts[2], CURLU_DEFAULT_PORT);
        if (parts[0] && parts[1] && parts[2]) out = fmt::format("{}://{}:{}", parts[0], parts[1], parts[2]);
        for (char* p : parts) curl_free(p);
    }
    curl_url_cleanup(u);
    return out;
}

Error setup_error(const Request& r, std::string cause) {
    Error e = Error::http(fmt::format("error building request ({} {})", r.method, url_for_log(r.url)),
                          {std::move(cause)});
    // Marks a failure that came before anything was handed to the engine, so nothing was sent.
    e.get<Error::Http>()->building = true;
    return e;
}

}  // namespace

// Ties the thread to its users: clients, streams and running `open` or `send` calls share it, and
// the last release ends the thread. Transfers hold only the Engine, so they do not delay that.
struct Owner {
    std::shared_ptr<Engine> engine;
    ~Owner() {
        // The raw pointer is enough, since the engine outlives this call through the join or
        // through the extra reference on the detach path.
        engine->post([e = engine.get()] { e->shutdown_on_thread(); });
        if (engine->thread.get_id() == std::this_thread::get_id()) {
            // Cannot join from inside: keep the engine alive until its thread ends.
            engine->thread.detach();
            new std::shared_ptr<Engine>(engine);
        } else {
            engine->thread.join();
        }
    }

    // Runs on the caller's thread, which is fine because the engine does not know the handle yet.
    // It moves the body out of `r`, and reports each failure as a setup error.
    Result<std::shared_ptr<Transfer>> make_transfer(Request& r, std::size_t high_water) {
        const auto& o = engine->opts;
        if (r.url.empty() || has_control(r.url) || r.url.find(' ') != std::string::npos)
            return setup_error(r, "invalid address");
        if (r.method.empty() || !valid_header_name(r.method)) return setup_error(r, "invalid method");
        for (const auto& [k, v] : r.headers)
            if (!valid_header_name(k) || !valid_header_value(v)) return setup_error(r, "invalid header");

        // From here on an early return frees the handle and the header list through the Transfer's
        // destructor.
        auto t = std::make_shared<Transfer>(engine);
        t->easy = curl_easy_init();
        if (!t->easy) return setup_error(r, "curl_easy_init failed");
        t->method = r.method;
        t->log_url = url_for_log(r.url);
        t->origin = origin_of(r.url);
        t->body = std::move(r.body);
        t->high_water = high_water;
        // Mirrors what curl is told below, so on_header can tell a redirect that curl follows from
        // one it returns.
        t->follow = r.follow_redirects && o.max_redirects != 0;
        CURL* h = t->easy;

        bool caller_encoding = false;
        bool caller_expect = false;
        for (const auto& [k, v] : r.headers) {
            if (text::iequals_ascii(k, "accept-encoding")) caller_encoding = true;
            if (text::iequals_ascii(k, "expect")) caller_expect = true;
            // "Name;" is curl's way to send a header with an empty value.
            std::string line = v.empty() ? k + ";" : k + ": " + v;
            t->header_list = curl_slist_append(t->header_list, line.c_str());
        }
        // No "Expect: 100-continue" round trip before a POST body.
        if (!caller_expect) t->header_list = curl_slist_append(t->header_list, "Expect:");

        bool https = istarts_with(r.url, "https://");
        const Proxies& px = engine->proxies;
        // The variable for the scheme wins, else ALL_PROXY. With HTTPS_PROXY unset and ALL_PROXY
        // set, an https address uses the latter. The first address decides, and the choice stays
        // for redirects.
        const std::string& proxy = https ? (px.https.empty() ? px.all : px.https)
                                         : (px.http.empty() ? px.all : px.http);

        CURLcode rc = CURLE_OK;
        // Remembers the first failure and skips the options after it, so one check at the end is
        // enough. curl_easy_setopt is variadic: values must already have the exact type it
        // expects, hence 1L and the casts.
        auto set = [&](CURLoption opt, auto value) {
            if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
        };
        set(CURLOPT_URL, r.url.c_str());
        set(CURLOPT_PRIVATE, static_cast<void*>(t.get()));
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_ERRORBUFFER, t->errbuf);
        set(CURLOPT_WRITEFUNCTION, &on_write);
        // A streamed body is received in larger blocks: curl's 16 KiB default costs a callback and a
        // hand-off to the reader for every 16 KiB of a file. A quarter of the mark keeps what waits
        // for a slow reader close to the mark.
        if (high_water != std::numeric_limits<std::size_t>::max())
            set(CURLOPT_BUFFERSIZE,
                static_cast<long>(std::clamp<std::size_t>(high_water / 4, CURL_MAX_WRITE_SIZE, kMaxReadBlock)));
        set(CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
        set(CURLOPT_HEADERFUNCTION, &on_header);
        set(CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
        set(CURLOPT_PREREQFUNCTION, &on_prereq);
        set(CURLOPT_PREREQDATA, static_cast<void*>(t.get()));
        set(CURLOPT_SOCKOPTFUNCTION, &on_sockopt);
        set(CURLOPT_SOCKOPTDATA, const_cast<void*>(static_cast<const void*>(&o.keepalive_probes)));
        set(CURLOPT_USERAGENT, o.user_agent.c_str());
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
        set(CURLOPT_TCP_KEEPALIVE, 1L);
        set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(o.keepalive_idle.count()));
        set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(o.keepalive_interval.count()));
        set(CURLOPT_TCP_NODELAY, 1L);
        set(CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_close.count()));
        set(CURLOPT_FOLLOWLOCATION, t->follow ? 1L : 0L);
        set(CURLOPT_MAXREDIRS, o.max_redirects);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // An explicit value, even empty, stops curl from reading the environment per transfer.
        set(CURLOPT_PROXY, proxy.c_str());
        set(CURLOPT_NOPROXY, px.no_proxy.c_str());
        // The directory is switched off as well, so only the authorities in this file count.
        if (!o.ca_file.empty()) {
            set(CURLOPT_CAINFO, o.ca_file.c_str());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        // With this set, curl decodes the body itself, and a Content-Length header may not match
        // the bytes delivered. A caller that sends its own Accept-Encoding gets the body as it
        // came.
        if (!caller_encoding) set(CURLOPT_ACCEPT_ENCODING, "gzip,br");
        // Limits the whole transfer, body included. Curl reads 0 as no limit, so a duration of
        // zero or less becomes 1 ms.
        if (r.timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, r.timeout->count())));
        if (https) set(CURLOPT_PIPEWAIT, 1L);
        // A body given with GET or HEAD is not sent: only the last branch passes it on. HEAD needs
        // CURLOPT_NOBODY, or curl would wait for a body that never comes.
        if (r.method == "GET") {
            set(CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else {
            // CURLOPT_CUSTOMREQUEST only replaces the method word, and curl repeats it on every
            // redirect hop, while a real POST may turn into GET on 301, 302 or 303.
            if (r.method == "POST") {
                set(CURLOPT_POST, 1L);
            } else {
                set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
            }
            // A POST passes even an empty body, or curl would ask its read callback for one. The
            // explicit size lets the body contain NUL bytes.
            if (r.method == "POST" || !t->body.empty()) {
                set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
                set(CURLOPT_POSTFIELDS, t->body.data());
            }
        }
        set(CURLOPT_HTTPHEADER, t->header_list);
        if (rc != CURLE_OK) return setup_error(r, curl_easy_strerror(rc));
        return t;
    }

    // Hands the transfer to the engine and waits for the final response head.
    asio::awaitable<HeadResult> start(std::shared_ptr<Transfer> t, std::optional<std::chrono::milliseconds> limit) {
        // Named objects, not temporaries inside the co_await: GCC 12 may destroy such temporaries twice.
        auto init = [t, limit](auto handler) {
            auto w = make_waiter<HeadResult>(std::move(handler));
            // Hooked up before the post: afterwards the engine thread owns the waiter and may
            // complete it at any moment. The slot sits in the heap object, so moving `w` does not
            // move it.
            watch_cancel(static_cast<WaiterImpl<HeadResult, std::decay_t<decltype(handler)>>&>(*w).slot, t);
            t->engine->post([t, limit, w = std::move(w)]() mutable {
                // The waiter and the timer are in place before the start, so a start that fails
                // can answer the one and stop the other. The limit runs across all redirects up to
                // the final head.
                t->head_waiter = std::move(w);
                if (limit)
                    t->arm_timer(*limit, Error::http(fmt::format("no response head within {} ms ({} {})",
                                                                 limit->count(), t->method, t->log_url),
                                                     {}, true, false));
                t->engine->start(t);
            });
        };
        auto op = asio::async_initiate<decltype(asio::use_awaitable), void(HeadResult)>(std::move(init),
                                                                                         asio::use_awaitable);
        HeadResult r = co_await std::move(op);
        co_return r;
    }

    // A cancellation of the awaiting operation aborts the transfer.
    static void watch_cancel(asio::cancellation_slot& slot, const std::shared_ptr<Transfer>& t) {
        if (!slot.is_connected()) return;
        // A weak reference, so an idle slot does not keep the transfer alive. The signal comes on
        // the canceller's thread, so the ending itself is posted.
        slot.assign([wt = std::weak_ptr<Transfer>(t)](asio::cancellation_type) {
            if (auto t = wt.lock()) t->engine->post([t] { t->engine->end(*t, Error::cancelled()); });
        });
    }
};

}  // namespace detail

using detail::ChunkResult;
using detail::HeadResult;

BodyStream::BodyStream(std::shared_ptr<detail::Owner> owner, std::shared_ptr<detail::Transfer> t, long status,
                       Headers headers, std::string final_url)
    : owner_(std::move(owner)), t_(std::move(t)), status_(status), headers_(std::move(headers)),
      final_url_(std::move(final_url)) {}

// A stream dropped before its end aborts the download. The cancel is queued before `owner_` is
// released, so it comes ahead of any shutdown this release causes.
BodyStream::~BodyStream() { cancel(); }

// Returns at once. A read that is pending then ends with the cancelled error, and so does a later
// read of data still buffered.
void BodyStream::cancel() {
    t_->engine->post([t = t_] { t->engine->end(*t, Error::cancelled()); });
}

asio::awaitable<ChunkResult> BodyStream::next_chunk(std::optional<std::chrono::milliseconds> read_limit,
                                                    std::string recycle) {
    auto init = [t = t_, read_limit, recycle = std::move(recycle)](auto handler) mutable {
        using W = detail::WaiterImpl<ChunkResult, std::decay_t<decltype(handler)>>;
        auto w = detail::make_waiter<ChunkResult>(std::move(handler));
        detail::Owner::watch_cancel(static_cast<W&>(*w).slot, t);
        t->engine->post([t, read_limit, w = std::move(w), recycle = std::move(recycle)]() mutable {
            // One read at a time: the second gets this error at once, while the first keeps
            // waiting undisturbed.
            if (t->chunk_waiter) {
                w->complete(Error::http("body read while another read is pending"));
                return;
            }
            // Keeps the larger of the two allocations. clear() leaves the capacity, so the next
            // buffer grows without allocating until that is used up.
            if (recycle.capacity() > t->spare.capacity()) {
                recycle.clear();
                t->spare = std::move(recycle);
            }
            t->chunk_waiter = std::move(w);
            // Armed only when the reader really has to wait. The limit is for the next data, not
            // the whole body, and the time a caller spends between reads does not count.
            if (read_limit && t->buffer.empty() && !t->finished)
                t->arm_timer(*read_limit, Error::http(fmt::format("no body data within {} ms ({} {})",
                                                                  read_limit->count(), t->method, t->log_url),
                                                      {}, true, false));
            // Delivery empties the buffer before curl resumes; the other way round, on_write would
            // find it still full and pause again.
            t->deliver_chunk();
            t->resume();
        });
    };
    auto op = asio::async_initiate<decltype(asio::use_awaitable), void(ChunkResult)>(std::move(init),
                                                                                      asio::use_awaitable);
    ChunkResult r = co_await std::move(op);
    co_return r;
}

asio::awaitable<Result<std::unique_ptr<BodyStream>>> HttpClient::open(
    Request r, std::optional<std::chrono::milliseconds> head_limit) {
    // A local copy, because the client may be destroyed while this coroutine is suspended.
    auto owner = owner_;
    ORV_CO_TRY(auto t, owner->make_transfer(r, owner->engine->opts.stream_buffer));
    auto started = owner->start(t, head_limit);
    auto head = co_await std::move(started);
    if (!head) co_return std::move(head).error();
    auto h = std::move(head).value();
    // From here the stream's destructor is responsible for ending the transfer.
    co_return std::unique_ptr<BodyStream>(
        new BodyStream(owner, std::move(t), h.status, std::move(h.headers), std::move(h.final_url)));
}

asio::awaitable<Result<Response>> HttpClient::send(Request r) {
    auto owner = owner_;
    // No high-water mark: the whole body gathers in memory and curl is never paused.
    ORV_CO_TRY(auto t, owner->make_transfer(r, std::numeric_limits<std::size_t>::max()));
    auto started = owner->start(t, std::nullopt);
    auto head = co_await std::move(started);
    if (!head) co_return std::move(head).error();
    auto h = std::move(head).value();
    // A local stream, so every early return below also cancels the transfer.
    BodyStream stream(owner, std::move(t), h.status, std::move(h.headers), std::move(h.final_url));
    Response resp;
    for (;;) {
        // No read limit here; only the request's own `timeout` bounds the wait.
        auto next = stream.next_chunk();
        auto chunk = co_await std::move(next);
        if (!chunk) co_return std::move(chunk).error();
        if (!*chunk) break;
        // The first piece is moved in, so a body that arrives in one piece is not copied.
        if (resp.body.empty())
            resp.body = std::move(**chunk);
        else
            resp.body += **chunk;
    }
    resp.status = stream.status();
    resp.headers = stream.headers();
    resp.final_url = stream.final_url();
    co_return resp;
}

const ClientOptions& HttpClient::options() const { return owner_->engine->opts; }

Result<HttpClient> build_http_client(std::uint64_t n) {
    ClientOptions o;
    o.pool = n;
    return build_http_client(o);
}

Result<HttpClient> build_http_client(const ClientOptions& options) {
    // Runs once per process, on the first call; a failure is remembered and every later call
    // returns it too.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return Error::http("curl_global_init failed", {curl_easy_strerror(global)});

    auto e = std::make_shared<detail::Engine>();
    e->opts = options;
    e->proxies = detail::read_proxy_env();
    e->multi = curl_multi_init();
    if (!e->multi) return Error::http("curl_multi_init failed");
    // Between 8 and 1,048,576: a pool of 4 gives 8. A pool of 32 with 4 hosts allows 128 idle
    // connections in total. The largest product is 2^30, which still fits a 32-bit long.
    const std::uint64_t per_host = std::min<std::uint64_t>(std::max<std::uint64_t>(options.pool, 8), 1u << 20);
    e->idle_per_host = static_cast<std::size_t>(per_host);
    const long maxconnects = static_cast<long>(per_host * std::clamp<std::uint64_t>(options.pool_hosts, 1, 1024));
    CURLMcode mc = CURLM_OK;
    // Keeps the first failure, as in make_transfer. The callbacks must be set before the thread
    // starts, because the multi handle belongs to that thread afterwards.
    auto set = [&](CURLMoption opt, auto value) {
        if (mc == CURLM_OK) mc = curl_multi_setopt(e->multi, opt, value);
    };
    set(CURLMOPT_SOCKETFUNCTION, &detail::Engine::on_socket);
    set(CURLMOPT_SOCKETDATA, static_cast<void*>(e.get()));
    set(CURLMOPT_TIMERFUNCTION, &detail::Engine::on_timer);
    set(CURLMOPT_TIMERDATA, static_cast<void*>(e.get()));
    set(CURLMOPT_MAXCONNECTS, maxconnects);
    // Parallel requests get connections of their own, also on HTTP/2.
    set(CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
    if (mc != CURLM_OK) return Error::http("curl multi setup failed", {curl_multi_strerror(mc)});

    try {
        e->thread = std::thread([io = &e->io] { io->run(); });
    } catch (const std::system_error& ex) {
        // No Owner exists yet, so the Engine's destructor frees the multi handle.
        return Error::http("HTTP client thread not started", {ex.what()});
    }
    // Made only once the thread runs, since its destructor joins that thread.
    auto owner = std::make_shared<detail::Owner>();
    owner->engine = std::move(e);
    return HttpClient(std::move(owner));
}

// Empty for a code not in the table; status_text and status_error each have their own fallback for
// that.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

std::string status_text(long status) {
    auto reason = reason_phrase(status);
    // 404 gives "404 Not Found", 299 gives "299 <unknown status code>".
    return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

Error status_error(long status, std::string_view url) {
    auto reason = reason_phrase(status);
    // An unknown code stands alone here: "HTTP status 299 for url (...)".
    std::string code = reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
    return Error::http(fmt::format("HTTP status {} for url ({})", code, url_for_log(url)), {}, false, false, status);
}

Result<Response> check_status(Response r) {
    // A 304 or a redirect that was not followed is an error here too. The error names the address
    // after redirects, not the one requested.
    if (r.status >= 200 && r.status <= 299) return r;
    return status_error(r.status, r.final_url);
}

}  // namespace orv::net
