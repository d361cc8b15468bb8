#include "download/pio.hpp"

#include <asio.hpp>


namespace orv::download {

std::string WriteBufferPool::take(std::size_t capacity) {
    {
        std::lock_guard lk(mu_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->capacity() < capacity) continue;
            std::string b = std::move(*it);
            kept_.erase(it);
            return b;
        }
    }
    std::string b;
    b.reserve(capacity);
    return b;
}

void WriteBufferPool::give(std::string buffer) {
    if (buffer.capacity() == 0) return;
    buffer.clear();
    std::lock_guard lk(mu_);
    if (kept_.size() < keep_) kept_.push_back(std::move(buffer));
}

Result<std::shared_ptr<PartialFile>> PartialFile::open(const std::filesystem::path& path, bool create) {
    auto f = platform::File::open(path, platform::OpenOptions::updating(create));
    if (!f) return Error::io_errno(f.failure().raw(), "open " + path.string());
    return std::shared_ptr<PartialFile>(new PartialFile(std::move(f).value()));
}

std::shared_ptr<PartialFile::Write> PartialFile::start_write(asio::thread_pool& pool, std::uint64_t offset,
                                                             std::string buffer, WriteBufferPool* recycle,
                                                             AsyncSemaphore::Permit slot) {
    auto op = std::make_shared<Write>();
    op->len = buffer.size();
    op->buffer = std::move(buffer);
    op->slot = std::move(slot);
    running_.fetch_add(1, std::memory_order_acq_rel);
    asio::post(pool, [self = shared_from_this(), op, offset, recycle]() mutable {
        Result<void> r = ok();
        if (auto w = self->file_.write_all_at(offset, op->buffer.data(), op->buffer.size()); !w)
            r = Error::io_errno(w.failure().raw(), "write_at");
        if (recycle) recycle->give(std::move(op->buffer));
        op->slot.release();
        op->done.send(std::move(r));
        if (self->running_.fetch_sub(1, std::memory_order_acq_rel) == 1) self->idle_.notify_all();
    });
    return op;
}

asio::awaitable<void> PartialFile::drain() {
    const bool throw_before = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        const std::uint64_t seen = idle_.generation();
        if (running_.load(std::memory_order_acquire) == 0) break;
        co_await idle_.async_wait_changed(seen, asio::bind_cancellation_slot(asio::cancellation_slot(),
                                                                            asio::use_awaitable));
    }
    co_await asio::this_coro::throw_if_cancelled(throw_before);
}

}  // namespace orv::download
