#pragma once
// A bounded queue of chunks between a plain thread and a connection's
// coroutine: the disk side of a download or an upload. The thread blocks
// while it cannot go on; the coroutine never blocks its worker: it waits on
// an eventfd that the thread signals, so its wait is an ordinary socket-like
// wait that the server cancels with everything else when it stops. The
// thread side touches only a mutex, a condition and that descriptor, so it
// stays safe whatever becomes of the server meanwhile.
//
//   auto pipe = ChunkPipe<std::string>::create(8);      // thread side: pipe->push / pop
//   PipeEnd<std::string> end(*pipe, executor);          // coroutine side, RAII
//   auto piece = co_await end.pop();                    // or co_await end.push(chunk)

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/result.hpp"

namespace vh::web_server {

template <class T>
class PipeEnd;

template <class T>
class ChunkPipe {
  public:
    // Fails with the system's text when no eventfd can be had.
    static Result<std::shared_ptr<ChunkPipe>> create(std::size_t capacity) {
        const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) return fail(std::system_category().message(errno));
        return std::shared_ptr<ChunkPipe>(new ChunkPipe(capacity, fd));
    }
    ~ChunkPipe() { ::close(wake_fd_); }
    ChunkPipe(const ChunkPipe&) = delete;
    ChunkPipe& operator=(const ChunkPipe&) = delete;

    // ---- the plain thread's side ----

    // Waits while the queue is full; false (the item dropped) once the
    // coroutine side is gone.
    bool push(T item) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return coroutine_gone_ || items_.size() < capacity_; });
        if (coroutine_gone_) return false;
        items_.push_back(std::move(item));
        wake_locked();
        return true;
    }

    // Waits for an item; nothing once the coroutine side has finished (or is
    // gone) and everything queued has been taken.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return coroutine_gone_ || coroutine_done_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        wake_locked();
        return item;
    }

    // The thread will push or pop no more.
    void close_thread_side() {
        std::lock_guard lock(mutex_);
        thread_done_ = true;
        wake_locked();
    }

  private:
    friend class PipeEnd<T>;

    ChunkPipe(std::size_t capacity, int fd)
        : capacity_(capacity == 0 ? 1 : capacity), wake_fd_(fd) {}

    void wake_locked() {
        if (!coroutine_waiting_) return;
        coroutine_waiting_ = false;
        const uint64_t one = 1;
        // Nonblocking: a counter that is already raised is just as good.
        [[maybe_unused]] ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    }

    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<T> items_;
    const std::size_t capacity_;
    const int wake_fd_;
    bool coroutine_waiting_ = false;
    bool coroutine_done_ = false;
    bool coroutine_gone_ = false;
    bool thread_done_ = false;
};

// The coroutine's end of a pipe. Destroying it (also when the server drops
// the connection) tells the thread that nobody is there any more.
template <class T>
class PipeEnd {
  public:
    // Out of descriptors, the end is made all the same, without a wait: its
    // first wait fails, and the transfer ends as if the other side were gone.
    PipeEnd(std::shared_ptr<ChunkPipe<T>> pipe, const boost::asio::any_io_executor& executor)
        : pipe_(std::move(pipe)), wait_(executor) {
        const int fd = ::fcntl(pipe_->wake_fd_, F_DUPFD_CLOEXEC, 0);
        boost::system::error_code failed;
        if (fd >= 0 && wait_.assign(fd, failed)) ::close(fd);
    }
    ~PipeEnd() {
        std::lock_guard lock(pipe_->mutex_);
        pipe_->coroutine_gone_ = true;
        pipe_->coroutine_waiting_ = false;
        pipe_->room_.notify_all();
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    // The next item; nothing once the thread has closed its side and all is taken.
    boost::asio::awaitable<std::optional<T>> pop() {
        while (true) {
            {
                std::lock_guard lock(pipe_->mutex_);
                if (!pipe_->items_.empty()) {
                    T item = std::move(pipe_->items_.front());
                    pipe_->items_.pop_front();
                    pipe_->room_.notify_all();
                    co_return std::optional<T>(std::move(item));
                }
                if (pipe_->thread_done_) co_return std::optional<T>();
                pipe_->coroutine_waiting_ = true;
            }
            if (!co_await wait()) co_return std::optional<T>();
        }
    }

    // Queues the item, waiting while the queue is full; false once the
    // thread has closed its side (the item is dropped).
    boost::asio::awaitable<bool> push(T item) {
        while (true) {
            {
                std::lock_guard lock(pipe_->mutex_);
                if (pipe_->thread_done_) co_return false;
                if (pipe_->items_.size() < pipe_->capacity_) {
                    pipe_->items_.push_back(std::move(item));
                    pipe_->room_.notify_all();
                    co_return true;
                }
                pipe_->coroutine_waiting_ = true;
            }
            if (!co_await wait()) co_return false;
        }
    }

    // No more pushes: the thread's pop() ends once the queue is empty.
    void finish() {
        std::lock_guard lock(pipe_->mutex_);
        pipe_->coroutine_done_ = true;
        pipe_->room_.notify_all();
    }

  private:
    // Until the thread signals; false when the wait itself failed.
    boost::asio::awaitable<bool> wait() {
        if (!wait_.is_open()) co_return false;
        auto [ec] = co_await wait_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                              boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return false;
        uint64_t count = 0;
        [[maybe_unused]] ssize_t ignored = ::read(wait_.native_handle(), &count, sizeof count);
        co_return true;
    }

    std::shared_ptr<ChunkPipe<T>> pipe_;
    boost::asio::posix::stream_descriptor wait_;
};

}  // namespace vh::web_server
