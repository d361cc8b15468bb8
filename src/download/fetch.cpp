// Ranged requests for one segment: attempts over the mirrors, status rules, buffered positional writes.
#include <fmt/format.h>

#include <asio.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/cancel.hpp"
#include "download/engine.hpp"

namespace orv::download {
namespace {

constexpr std::string_view kStalled = "соединение зависло";
constexpr std::string_view kNoRange = "сервер не поддерживает докачку (Range)";

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// First byte of "bytes a-b/total"; none when the header says something else.
std::optional<std::uint64_t> content_range_start(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    if (v.size() < 6 || !text::iequals_ascii(v.substr(0, 6), "bytes ")) return std::nullopt;
    v.remove_prefix(6);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(v[i] - '0');
    }
    if (i == 0 || i >= v.size() || v[i] != '-') return std::nullopt;
    return n;
}

// A time-out of the client's head or read limit (not of the connect) is a stalled connection.
Error stalled_or(Error e) {
    if (const auto* h = e.get<Error::Http>(); h && h->timeout && !h->connect) return Error::msg(std::string(kStalled));
    return e;
}

struct ConnectionCount {
    JobProgress& p;
    explicit ConnectionCount(JobProgress& pr) : p(pr) { p.connections.fetch_add(1); }
    ~ConnectionCount() { p.connections.fetch_sub(1); }
};

// Lets the job's cancel reach a stream that the client does not abort through Asio cancellation.
struct StreamSlot {
    std::mutex mu;
    net::BodyStream* stream = nullptr;
    void set(net::BodyStream* s) {
        std::lock_guard lk(mu);
        stream = s;
    }
    void cancel() {
        std::lock_guard lk(mu);
        if (stream) stream->cancel();
    }
};

struct Attempt {
    Downloader& d;
    JobControl& c;
    const ManifestEntry& entry;
    std::shared_ptr<PartialFile> file;
    std::uint64_t start, end;
    std::size_t index;
    DoneCounters& done;
    std::string mirror;
    std::string address;
    StreamSlot& slot;

    std::shared_ptr<PartialFile::Write> in_flight;

    // Waits for the write in flight and adds its bytes to the counters.
    asio::awaitable<Result<void>> count_in_flight() {
        if (!in_flight) co_return ok();
        auto op = std::move(in_flight);
        Result<void> r = co_await op->done.receive();
        if (!r.ok()) co_return r;
        done[index].fetch_add(op->len, std::memory_order_acq_rel);
        d.progress->done_bytes.fetch_add(op->len);
        co_return ok();
    }

    asio::awaitable<Result<void>> run() {
        // an empty mirror list fails as a bad address below
        auto permit = co_await d.connection_slots.acquire();
        if (!permit) co_return Error::cancelled();
        // An attempt queued for a permit must not send its request after a cancel.
        if (c.cancelled.load()) co_return Error::cancelled();
        const std::uint64_t pos = start + done[index].load(std::memory_order_acquire);
        if (pos >= end) co_return ok();
        ConnectionCount counted(*d.progress);

        net::Request req;
        req.url = address;
        req.headers.emplace_back("Range", fmt::format("bytes={}-{}", pos, end - 1));
        auto opened = co_await d.client.open(std::move(req), d.tuning.head_limit);
        if (!opened.ok()) co_return stalled_or(std::move(opened).error());
        std::unique_ptr<net::BodyStream> stream = std::move(opened).value();
        slot.set(stream.get());
        struct Unset {
            StreamSlot& s;
            ~Unset() { s.set(nullptr); }
        } unset{slot};
        if (c.cancelled.load()) co_return Error::cancelled();

        const long status = stream->status();
        if (status == 416) {
            done.mark_complete_uncounted(index, end - start);
            co_return ok();
        }
        if (status < 200 || status > 299)
            co_return Error::msg(fmt::format("HTTP {} - {}", net::status_text(status), address));
        const auto content_range = stream->header("Content-Range");
        if (status != 206 && !content_range) {
            const auto accept = stream->header("Accept-Ranges");
            if (!(accept && text::iequals_ascii(*accept, "bytes"))) {
                if (d.range_ok.exchange(false))
                    log::warn(log::kDownload, "mirror ignores Range; falling back to single-stream downloads",
                              {log::field("url", address)});
            }
            if (!(start == 0 && end == entry.size && pos == 0)) co_return Error::msg(std::string(kNoRange));
        }
        if (content_range) {
            auto first = content_range_start(*content_range);
            // bytes placed at the wrong offset would be counted as good ones
            if (!first || *first != pos)
                co_return Error::msg("сервер прислал другой диапазон: " + *content_range);
        }
        co_return co_await read_body(*stream, pos);
    }

    asio::awaitable<Result<void>> read_body(net::BodyStream& stream, std::uint64_t pos) {
        const std::size_t cap = std::max<std::size_t>(1, d.tuning.write_buffer);
        // no buffer needs room past the end of the range: a small file takes a small one
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, end - pos));
        std::string buf = d.write_buffers.take(want);
        struct GiveBack {
            WriteBufferPool& pool;
            std::string& a;
            ~GiveBack() { pool.give(std::move(a)); }
        } give_back{d.write_buffers, buf};
        std::uint64_t buf_off = pos;
        auto last_flush = std::chrono::steady_clock::now();
        std::string chunk_spare;

        auto flush = [&]() -> asio::awaitable<Result<void>> {
            ORV_CO_CHECK(co_await count_in_flight());
            last_flush = std::chrono::steady_clock::now();
            const std::uint64_t next_off = buf_off + buf.size();
            // The written buffer returns to the shared pool from the writer's thread: while writes keep
            // up, the connections share a few spare buffers instead of holding one each.
            auto slot = co_await d.write_slots.acquire();
            if (!slot) co_return Error::cancelled();
            std::string out = d.write_buffers.take(want);
            out.swap(buf);
            in_flight = file->start_write(d.blocking, buf_off, std::move(out), &d.write_buffers, std::move(slot));
            buf_off = next_off;
            co_return ok();
        };

        for (;;) {
            if (c.paused.load() || c.cancelled.load()) ORV_CO_CHECK(co_await c.wait_if_paused());
            auto piece = co_await stream.next_chunk(d.tuning.read_limit, std::move(chunk_spare));
            if (!piece.ok()) {
                Error e = stalled_or(std::move(piece).error());
                if (e.is<Error::Msg>() && in_flight) {
                    // let the write finish, but its bytes stay uncounted
                    auto op = std::move(in_flight);
                    (void)co_await op->done.receive();
                }
                if (c.cancelled.load()) co_return Error::cancelled();
                co_return e;
            }
            if (!piece->has_value()) break;
            std::string& data = **piece;
            if (data.empty()) continue;
            const std::uint64_t room = end - (buf_off + buf.size());
            if (room == 0) break;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), room));
            if (d.limiter.bytes_per_sec() != 0) co_await d.limiter.acquire(n);
            d.progress->net_bytes.fetch_add(n);
            // The buffer never grows past its capacity: a piece that would overfill it is split
            // around a flush (growing a full 4 MiB block means a copy into a new 8 MiB one).
            bool at_end = false;
            for (std::size_t used = 0; used < n;) {
                const std::size_t part = std::min(n - used, cap - buf.size());
                buf.append(data, used, part);
                used += part;
                if (buf_off + buf.size() >= end) {
                    at_end = true;
                    break;
                }
                if (buf.size() >= cap || std::chrono::steady_clock::now() - last_flush >= d.tuning.flush_interval)
                    ORV_CO_CHECK(co_await flush());
            }
            chunk_spare = std::move(data);  // handed back to the client to receive into
            if (at_end) break;
        }
        ORV_CO_CHECK(co_await count_in_flight());
        if (!buf.empty()) {
            ORV_CO_CHECK(co_await flush());
            ORV_CO_CHECK(co_await count_in_flight());
        }
        const std::uint64_t got = done[index].load(std::memory_order_acquire);
        if (got < end - start) co_return Error::msg(fmt::format("получено {} из {} байт", got, end - start));
        co_return ok();
    }
};

asio::awaitable<Result<void>> run_attempt(Attempt& a) {
    try {
        co_return co_await a.run();
    } catch (const std::exception& e) {
        if (is_abort(std::current_exception())) throw;
        co_return Error::msg(std::string("сбой задачи записи: ") + e.what());
    }
}

}  // namespace

std::string encode_remote_path(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char ch : path) {
        if (ch == '/' || unreserved(ch)) {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            out.push_back(hex[ch >> 4]);
            out.push_back(hex[ch & 15]);
        }
    }
    return out;
}

std::string segment_address(std::string_view mirror, const ManifestEntry& entry) {
    while (!mirror.empty() && mirror.back() == '/') mirror.remove_suffix(1);
    return std::string(mirror) + "/" + encode_remote_path(entry.key ? *entry.key : entry.path);
}

asio::awaitable<Result<void>> fetch_segment(Downloader& d, JobControl& c, const ManifestEntry& entry,
                                            std::shared_ptr<PartialFile> file, std::uint64_t start,
                                            std::uint64_t end, std::size_t index, DoneCounters& done) {
    if (d.no_usable_mirror) co_return *d.no_usable_mirror;
    std::optional<std::uint64_t> previous;
    const std::uint32_t attempts = std::max<std::uint32_t>(1, d.tuning.attempts);
    for (std::uint32_t k = 0;; ++k) {
        ORV_CO_CHECK(co_await c.wait_if_paused());
        if (start + done[index].load(std::memory_order_acquire) >= end) co_return ok();
        auto [mirror_index, mirror] = choose_mirror(d, previous);

        StreamSlot slot;
        Attempt attempt{d, c, entry, file, start, end, index, done, mirror, segment_address(mirror, entry), slot, nullptr};
        Result<void> r = co_await or_cancelled(c, run_attempt(attempt), [&slot] { slot.cancel(); });
        if (r.ok()) {
            mark_mirror_ok(d, mirror_index);
            co_return ok();
        }
        if (r.error().is_cancelled() || c.cancelled.load()) co_return Error::cancelled();
        mark_mirror_failed(d, mirror_index);
        previous = mirror_index;
        log::warn(log::kDownload, "segment failed, retrying",
                  {log::field("file", entry.path), log::field("mirror", mirror), log::field("attempt", k + 1),
                   log::field("error", r.error())});
        if (k + 1 >= attempts) {
            log::error(log::kDownload, "giving up on file",
                       {log::field("file", entry.path), log::field("attempts", attempts),
                        log::field("error", r.error())});
            co_return r;
        }
        ORV_CO_CHECK(co_await sleep_or_cancelled(c, d.tuning.backoff_base * (1u << std::min<std::uint32_t>(k, 20))));
    }
}

}  // namespace orv::download
