#pragma once
// A value with its own mutex: the shape of every piece of state that several
// threads share. Code reaches the value only through with(), so the lock is
// always held while it is touched and released when the call returns.
//
//   auto peers = std::make_shared<vh::Locked<PeerMap>>();
//   auto count = peers->with([](PeerMap& m) { return m.size(); });
//   PeerMap snapshot = peers->copy();

#include <mutex>
#include <utility>

namespace vh {

template <class T>
class Locked {
  public:
    Locked() = default;
    template <class... Args>
    explicit Locked(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Runs f(value) under the lock and returns what f returns.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace vh
