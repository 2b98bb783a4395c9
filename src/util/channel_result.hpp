#pragma once
// Outcomes shared by the channels in channel_mpsc.hpp and channel_broadcast.hpp.

#include <cassert>
#include <cstdint>
#include <optional>
#include <utility>

namespace vh {

enum class SendStatus {
    sent,
    full,    // a bounded channel had no room (or the wait for room timed out)
    closed,  // the receiving side is gone or the channel was closed
};

// The outcome of a send. A value that was not sent is handed back, so the
// caller decides what a full channel means (drop it, retry, block).
template <class T>
struct [[nodiscard]] SendResult {
    SendStatus status;
    std::optional<T> returned;  // set unless status == sent

    bool sent() const { return status == SendStatus::sent; }
    explicit operator bool() const { return sent(); }
};

enum class RecvStatus {
    received,
    timeout,  // nothing arrived in time; the channel is still open
    closed,   // nothing is left and nothing more can arrive
    lagged,   // broadcast only: `missed` items were overwritten before this receiver read them
};

template <class T>
struct [[nodiscard]] Received {
    RecvStatus status;
    std::optional<T> value;    // set when status == received
    std::uint64_t missed = 0;  // set when status == lagged

    bool received() const { return status == RecvStatus::received; }
    explicit operator bool() const { return received(); }
    T& operator*() {
        assert(value);
        return *value;
    }
    T* operator->() {
        assert(value);
        return &*value;
    }
    const T& operator*() const {
        assert(value);
        return *value;
    }
    const T* operator->() const {
        assert(value);
        return &*value;
    }

    static Received got(T v) { return {RecvStatus::received, std::move(v), 0}; }
    static Received none(RecvStatus s, std::uint64_t missed = 0) {
        return {s, std::nullopt, missed};
    }
};

}  // namespace vh
