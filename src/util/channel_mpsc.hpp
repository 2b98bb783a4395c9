#pragma once
// Multi-producer, single-consumer channels: bounded and unbounded.
//
//   auto [tx, rx] = vh::make_bounded_channel<LiveConfigUpdate>(32);
//   if (!tx.try_send(update)) { /* full or closed: this update is dropped */ }
//   auto got = rx.recv(std::chrono::milliseconds(100));  // received / timeout / closed
//
// Senders are copyable handles; the receiver is a single move-only handle.
// The channel closes when
//   - the receiver is destroyed or anyone calls close(): sends fail with
//     `closed` (the value is handed back); items already queued can still be
//     received until the queue is empty, then recv() reports `closed`;
//   - the last sender is destroyed: the receiver drains what is queued and
//     then gets `closed` instead of waiting for ever.
// make_unbounded_channel() never reports `full`; the bounded one never holds
// more than its capacity, so a peer that floods it cannot grow memory.
//
// Readiness hook: Receiver::set_waker() gives the receiver a function that
// runs whenever it may have become ready (an item queued, the channel closed,
// the last sender gone), so a coroutine can sleep on its own doorbell and
// then take with try_recv() instead of blocking a thread in recv(). The waker
// runs on the sending thread under the channel's lock: it must be quick and
// must not touch the channel; once set_waker({}) returns or the receiver is
// gone, it never runs again.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/channel_result.hpp"

namespace vh {

namespace detail {

template <class T>
struct MpscCore {
    explicit MpscCore(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> items;
    const std::size_t capacity;
    std::size_t senders = 1;
    bool closed = false;  // by close() or by the receiver going away
    std::function<void()> waker;

    // Under the lock.
    void wake() {
        if (waker) waker();
    }

    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
            wake();
        }
        not_empty.notify_all();
        not_full.notify_all();
    }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
  public:
    Sender(const Sender& other) : core_(other.core_) { add_sender(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            release();
            core_ = other.core_;
            add_sender();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value unless the channel is full or closed.
    SendResult<T> try_send(T value) {
        std::unique_lock lock(core_->mutex);
        if (core_->closed) return {SendStatus::closed, std::move(value)};
        if (core_->items.size() >= core_->capacity) return {SendStatus::full, std::move(value)};
        return push(lock, std::move(value));
    }

    // Waits for room as long as the channel stays open.
    SendResult<T> send(T value) {
        std::unique_lock lock(core_->mutex);
        core_->not_full.wait(lock, [&] { return core_->closed || has_room(); });
        if (core_->closed) return {SendStatus::closed, std::move(value)};
        return push(lock, std::move(value));
    }

    // Waits at most `timeout` for room; `full` when none came.
    template <class Rep, class Period>
    SendResult<T> send(T value, std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(core_->mutex);
        core_->not_full.wait_for(lock, timeout, [&] { return core_->closed || has_room(); });
        if (core_->closed) return {SendStatus::closed, std::move(value)};
        if (!has_room()) return {SendStatus::full, std::move(value)};
        return push(lock, std::move(value));
    }

    void close() { core_->close(); }
    bool is_closed() const {
        std::lock_guard lock(core_->mutex);
        return core_->closed;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel_with_capacity(std::size_t);
    explicit Sender(std::shared_ptr<detail::MpscCore<T>> core) : core_(std::move(core)) {}

    bool has_room() const { return core_->items.size() < core_->capacity; }
    SendResult<T> push(std::unique_lock<std::mutex>& lock, T value) {
        core_->items.push_back(std::move(value));
        core_->wake();
        lock.unlock();
        core_->not_empty.notify_one();
        return {SendStatus::sent, std::nullopt};
    }
    void add_sender() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void release() {
        if (!core_) return;
        bool last;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
            if (last) core_->wake();
        }
        if (last) core_->not_empty.notify_all();
        core_.reset();
    }

    std::shared_ptr<detail::MpscCore<T>> core_;
};

template <class T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            leave();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { leave(); }

    // Runs `wake` whenever this receiver may have become ready (see the top
    // of this file); an empty function removes it.
    void set_waker(std::function<void()> wake) {
        std::lock_guard lock(core_->mutex);
        core_->waker = std::move(wake);
    }

    // Waits until an item arrives or the channel is closed and empty.
    Received<T> recv() {
        std::unique_lock lock(core_->mutex);
        core_->not_empty.wait(lock, [&] { return ready(); });
        return take(lock);
    }

    template <class Rep, class Period>
    Received<T> recv(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(core_->mutex);
        if (!core_->not_empty.wait_for(lock, timeout, [&] { return ready(); }))
            return Received<T>::none(RecvStatus::timeout);
        return take(lock);
    }

    // `timeout` here means "nothing queued right now".
    Received<T> try_recv() {
        std::unique_lock lock(core_->mutex);
        if (!ready()) return Received<T>::none(RecvStatus::timeout);
        return take(lock);
    }

    // No more sends; what is queued can still be received.
    void close() { core_->close(); }

    std::size_t size() const {
        std::lock_guard lock(core_->mutex);
        return core_->items.size();
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel_with_capacity(std::size_t);
    explicit Receiver(std::shared_ptr<detail::MpscCore<T>> core) : core_(std::move(core)) {}

    // The waker belongs to this receiver: it goes first, so closing on the
    // way out does not ring a doorbell that may be gone.
    void leave() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            core_->waker = nullptr;
        }
        core_->close();
    }

    bool ready() const { return !core_->items.empty() || core_->closed || core_->senders == 0; }
    Received<T> take(std::unique_lock<std::mutex>& lock) {
        if (core_->items.empty()) return Received<T>::none(RecvStatus::closed);
        T value = std::move(core_->items.front());
        core_->items.pop_front();
        lock.unlock();
        core_->not_full.notify_one();
        return Received<T>::got(std::move(value));
    }

    std::shared_ptr<detail::MpscCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel_with_capacity(std::size_t capacity) {
    auto core = std::make_shared<detail::MpscCore<T>>(capacity);
    return {Sender<T>(core), Receiver<T>(core)};
}

// At most `capacity` queued items (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
    return make_channel_with_capacity<T>(capacity == 0 ? 1 : capacity);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
    return make_channel_with_capacity<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace vh
