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
//
// Readiness hook, for a consumer that must not block a thread on recv() (a
// coroutine of the web server): set_waker() gives a receiver a function that
// runs whenever it may have become ready: on every send (an overwrite
// included), on drop_oldest(), and when the last sender goes. The consumer
// then takes what is there with try_recv():
//
//   rx.set_waker([bell] { bell->ring(); });
//   while (true) {
//       auto got = rx.try_recv();
//       if (got.status == vh::RecvStatus::timeout) { co_await bell->wait(); continue; }
//       ...
//   }
//
// A waker runs on the sending thread under the channel's lock, so it must be
// quick and must not touch the channel; in exchange, once set_waker({})
// returns or the receiver is gone, it never runs again.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // Items below this were dropped early by drop_oldest().
    std::uint64_t dropped_below = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> wakers;
    std::uint64_t next_waker_id = 1;

    std::uint64_t oldest_held() const {
        const std::uint64_t by_capacity = next_seq > slots.size() ? next_seq - slots.size() : 0;
        return std::max(by_capacity, dropped_below);
    }
    // Under the lock.
    void wake_all() {
        for (auto& [id, wake] : wakers) wake();
    }
    void remove_waker(std::uint64_t id) {
        std::erase_if(wakers, [id](const auto& w) { return w.first == id; });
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
            if (last) core_->wake_all();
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
            core_->wake_all();
        }
        core_->changed.notify_all();
        return reached;
    }

    // Drops the oldest item some receiver has not taken yet, before its time:
    // for a sender that keeps what the channel holds under a budget of its
    // own. Receivers that had not read it see `lagged`, as on an overwrite.
    // False when no such item is held.
    bool drop_oldest() {
        {
            std::lock_guard lock(core_->mutex);
            std::uint64_t s = core_->oldest_held();
            while (s < core_->next_seq && !core_->slot(s).value) ++s;
            if (s >= core_->next_seq) return false;
            auto& slot = core_->slot(s);
            slot.value.reset();
            slot.unread = 0;
            core_->dropped_below = s + 1;
            core_->wake_all();
        }
        core_->changed.notify_all();
        return true;
    }

    // The sum of weigh(item) over the items held for some receiver, so a
    // sender can keep them under a budget with drop_oldest().
    template <class Weigh>
    std::size_t weigh_held(Weigh weigh) const {
        std::lock_guard lock(core_->mutex);
        std::size_t total = 0;
        for (std::uint64_t s = core_->oldest_held(); s < core_->next_seq; ++s) {
            const auto& slot = core_->slot(s);
            if (slot.value) total += weigh(*slot.value);
        }
        return total;
    }

    // Items held that at least one receiver has not taken yet.
    std::size_t untaken() const {
        std::lock_guard lock(core_->mutex);
        std::size_t count = 0;
        for (std::uint64_t s = core_->oldest_held(); s < core_->next_seq; ++s)
            if (core_->slot(s).value) ++count;
        return count;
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
        : core_(std::move(other.core_)),
          next_(other.next_),
          waker_id_(std::exchange(other.waker_id_, 0)) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            leave();
            core_ = std::move(other.core_);
            next_ = other.next_;
            waker_id_ = std::exchange(other.waker_id_, 0);
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { leave(); }

    // Runs `wake` whenever this receiver may have become ready (see the top
    // of this file); an empty function removes it. Replaces an earlier one.
    void set_waker(std::function<void()> wake) {
        std::lock_guard lock(core_->mutex);
        if (waker_id_ != 0) core_->remove_waker(std::exchange(waker_id_, 0));
        if (!wake) return;
        waker_id_ = core_->next_waker_id++;
        core_->wakers.emplace_back(waker_id_, std::move(wake));
    }

    // Another receiver at this one's position, without a waker.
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
        if (waker_id_ != 0) core->remove_waker(std::exchange(waker_id_, 0));
    }

    std::shared_ptr<detail::BroadcastCore<T>> core_;
    std::uint64_t next_ = 0;
    std::uint64_t waker_id_ = 0;  // 0: no waker
};

}  // namespace vh
