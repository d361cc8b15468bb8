#pragma once
// Positional writes into a partial file shared by all segments of one download.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "core/result.hpp"
#include "platform/file.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/semaphore.hpp"

namespace orv::download {

// Write buffers handed from one attempt to the next. Freed 4 MiB blocks would otherwise stay with
// the allocator of whichever thread the attempt last ran on, and memory grew with the file.
class WriteBufferPool {
public:
    explicit WriteBufferPool(std::size_t keep) : keep_(keep) {}
    // An empty buffer of at least `capacity`: a kept one when one is large enough.
    std::string take(std::size_t capacity);
    void give(std::string buffer);

private:
    std::mutex mu_;
    std::vector<std::string> kept_;
    const std::size_t keep_;
};

class PartialFile : public std::enable_shared_from_this<PartialFile> {
public:
    // Opens for reading and writing; `create` makes a missing file, never truncating an existing one.
    static Result<std::shared_ptr<PartialFile>> open(const std::filesystem::path& path, bool create);
    ~PartialFile() = default;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const platform::File& file() const { return file_; }
    const std::filesystem::path& path() const { return file_.path(); }

    // One write handed to the blocking pool. The task holds the buffer and a share of the file. With
    // `recycle` the buffer goes back to that pool as soon as it is written, so a connection holds a second
    // buffer only while its previous write still runs; without, the writer takes it back from `buffer`
    // once `done` has been received.
    // `slot`, when given, is released as the write ends.
    struct Write {
        Oneshot<Result<void>> done;
        std::uint64_t len = 0;
        std::string buffer;
        AsyncSemaphore::Permit slot;
    };
    std::shared_ptr<Write> start_write(asio::thread_pool& pool, std::uint64_t offset, std::string buffer,
                                       WriteBufferPool* recycle = nullptr, AsyncSemaphore::Permit slot = {});

    // Until no write of this file is running, also those that attempts gave up waiting for.
    // Not interrupted by cancellation (nothing may write after the download returns); a cancelled
    // caller turns throw_if_cancelled off around the call.
    asio::awaitable<void> drain();

private:
    explicit PartialFile(platform::File file) : file_(std::move(file)) {}
    // Written at positions from several pool threads at once.
    platform::File file_;
    std::atomic<std::uint64_t> running_{0};
    Notify idle_;
};

}  // namespace orv::download
