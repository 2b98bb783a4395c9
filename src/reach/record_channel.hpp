#pragma once
// A small bounded channel that closes when its last sender is gone, so a
// receiver can tell "nothing yet" from "nothing will come".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace vh::shortcode {

template <class T>
class BoundedChannel {
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> items;
        std::size_t capacity;
        std::size_t senders = 0;
    };

  public:
    class Sender {
      public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
        Sender(const Sender& other) : Sender(other.state_) {}
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(const Sender&) = delete;
        Sender& operator=(Sender&&) = delete;
        ~Sender() { reset(); }

        // A full channel drops the item: every producer here sends at most
        // once into a channel sized for all of them, so full means a fault,
        // and a worker must never block on a receiver that has gone.
        bool try_send(T item) {
            if (!state_) return false;
            std::lock_guard lock(state_->mutex);
            if (state_->items.size() >= state_->capacity) return false;
            state_->items.push_back(std::move(item));
            state_->ready.notify_all();
            return true;
        }

        void reset() {
            if (!state_) return;
            {
                std::lock_guard lock(state_->mutex);
                --state_->senders;
                state_->ready.notify_all();
            }
            state_.reset();
        }

      private:
        std::shared_ptr<State> state_;
    };

    explicit BoundedChannel(std::size_t capacity) : state_(std::make_shared<State>()) {
        state_->capacity = capacity;
    }

    Sender sender() const { return Sender(state_); }

    // The next item, or nothing when the deadline passes or every sender is gone.
    template <class Clock, class Duration>
    std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_until(lock, deadline,
                                 [&] { return !state_->items.empty() || state_->senders == 0; });
        if (state_->items.empty()) return std::nullopt;
        T item = std::move(state_->items.front());
        state_->items.pop_front();
        return item;
    }

  private:
    std::shared_ptr<State> state_;
};

}  // namespace vh::shortcode
