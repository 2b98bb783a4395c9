#pragma once
// A broadcast channel of fixed capacity: every receiver sees every item sent
// after it subscribed, unless it falls more than `capacity` items behind. A
// slow receiver never holds the senders up: the oldest items are overwritten,
// and that receiver's next recv() reports `lagged` with the number it missed,
// then continues with the oldest item still held.
//
//   auto tx = vh::BroadcastSender<FramePtr>(128);
//   auto rx = tx.subscribe();
//   tx.send(frame);                       // number of receivers it reached
//   auto got = rx.recv(std::chrono::milliseconds(100));
//   if (got.status == vh::RecvStatus::lagged) { /* got.missed frames skipped */ }
//
// Items are copied to each receiver (use a shared pointer for large ones); a
// slot's copy is freed once every receiver has read it. Senders are copyable;
// when the last one is destroyed, receivers drain what is left and then get
// `closed`. Sending with no receivers drops the item and returns 0.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "util/channel_result.hpp"

namespace vh {

namespace detail {

template <class T>
struct BroadcastCore {
    explicit BroadcastCore(std::size_t cap) : slots(cap) {}
    struct Slot {
        std::optional<T> value;
        std::uint64_t seq = 0;
        std::size_t unread = 0;  // receivers that have not taken this item yet
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    std::uint64_t next_seq = 0;  // sequence number of the next item sent
    std::size_t receivers = 0;
    std::size_t senders = 1;

    std::uint64_t oldest_held() const {
        return next_seq > slots.size() ? next_seq - slots.size() : 0;
    }
    Slot& slot(std::uint64_t seq) { return slots[seq % slots.size()]; }
    // A receiver that leaves or skips gives up its claim on held items.
    void forget(std::uint64_t from) {
        for (std::uint64_t s = std::max(from, oldest_held()); s < next_seq; ++s) {
            Slot& sl = slot(s);
            if (sl.unread > 0 && --sl.unread == 0) sl.value.reset();
        }
    }
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
  public:
    // Holds up to `capacity` items (at least 1).
    explicit BroadcastSender(std::size_t capacity)
        : core_(std::make_shared<detail::BroadcastCore<T>>(capacity == 0 ? 1 : capacity)) {}
    BroadcastSender(const BroadcastSender& other) : core_(other.core_) {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    BroadcastSender(BroadcastSender&&) noexcept = default;
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~BroadcastSender() {
        if (!core_) return;
        bool last;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last) core_->changed.notify_all();
    }

    // Returns how many receivers the item was queued for; 0 drops it.
    std::size_t send(T value) {
        std::size_t reached;
        {
            std::lock_guard lock(core_->mutex);
            reached = core_->receivers;
            if (reached == 0) return 0;
            auto& slot = core_->slot(core_->next_seq);
            // Overwriting: receivers that had not read this slot will see
            // that they lagged from its sequence number.
            slot.value = std::move(value);
            slot.seq = core_->next_seq;
            slot.unread = reached;
            ++core_->next_seq;
        }
        core_->changed.notify_all();
        return reached;
    }

    // A new receiver that sees items sent from now on.
    BroadcastReceiver<T> subscribe() { return BroadcastReceiver<T>(core_); }

    std::size_t receiver_count() const {
        std::lock_guard lock(core_->mutex);
        return core_->receivers;
    }

  private:
    std::shared_ptr<detail::BroadcastCore<T>> core_;
};

template <class T>
class BroadcastReceiver {
  public:
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : core_(std::move(other.core_)), next_(other.next_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            leave();
            core_ = std::move(other.core_);
            next_ = other.next_;
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { leave(); }

    // Another receiver at this one's position.
    BroadcastReceiver clone() const {
        std::lock_guard lock(core_->mutex);
        ++core_->receivers;
        for (std::uint64_t s = std::max(next_, core_->oldest_held()); s < core_->next_seq; ++s)
            ++core_->slot(s).unread;
        return BroadcastReceiver(core_, next_);
    }

    // Waits for the next item; `lagged` (with the count) once after falling behind,
    // `closed` when every sender is gone and nothing is left.
    Received<T> recv() {
        std::unique_lock lock(core_->mutex);
        core_->changed.wait(lock, [&] { return ready(); });
        return take();
    }

    template <class Rep, class Period>
    Received<T> recv(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(core_->mutex);
        if (!core_->changed.wait_for(lock, timeout, [&] { return ready(); }))
            return Received<T>::none(RecvStatus::timeout);
        return take();
    }

    // `timeout` here means "nothing new right now".
    Received<T> try_recv() {
        std::unique_lock lock(core_->mutex);
        if (!ready()) return Received<T>::none(RecvStatus::timeout);
        return take();
    }

    // Items sent but not yet read by this receiver (at most the capacity).
    std::size_t pending() const {
        std::lock_guard lock(core_->mutex);
        return static_cast<std::size_t>(core_->next_seq - std::max(next_, core_->oldest_held()));
    }

  private:
    friend class BroadcastSender<T>;
    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastCore<T>> core)
        : core_(std::move(core)) {
        std::lock_guard lock(core_->mutex);
        ++core_->receivers;
        next_ = core_->next_seq;
    }
    BroadcastReceiver(std::shared_ptr<detail::BroadcastCore<T>> core, std::uint64_t next)
        : core_(std::move(core)), next_(next) {}

    bool ready() const { return next_ < core_->next_seq || core_->senders == 0; }

    Received<T> take() {
        if (next_ >= core_->next_seq) return Received<T>::none(RecvStatus::closed);
        const std::uint64_t oldest = core_->oldest_held();
        if (next_ < oldest) {
            const std::uint64_t missed = oldest - next_;
            next_ = oldest;
            return Received<T>::none(RecvStatus::lagged, missed);
        }
        auto& slot = core_->slot(next_++);
        if (--slot.unread == 0) {
            // The last reader takes the value instead of copying it.
            T value = std::move(*slot.value);
            slot.value.reset();
            return Received<T>::got(std::move(value));
        }
        return Received<T>::got(*slot.value);
    }

    void leave() {
        if (!core_) return;
        // Keep the core alive until the lock is released.
        auto core = std::move(core_);
        std::lock_guard lock(core->mutex);
        --core->receivers;
        core->forget(next_);
    }

    std::shared_ptr<detail::BroadcastCore<T>> core_;
    std::uint64_t next_ = 0;
};

}  // namespace vh
