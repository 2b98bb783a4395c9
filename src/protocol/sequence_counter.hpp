#pragma once
// The one packet sequence counter of a sending side, shared by every thread
// that seals packets under the side's key.
//
// No nonce may repeat under a session key, and the key depends on the PIN
// alone, so the counter must not restart at a fixed value: it starts at a
// random value in the first quarter of its side's half of the 32-bit space.
// The host's half has the top bit clear, the viewers' half has it set, so the
// two sides never meet on the clipboard kind that both seal. A counter that
// would leave its half reports exhaustion instead of wrapping; the session then
// ends and a new one starts with fresh counters.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "util/result.hpp"

namespace vh::protocol {

inline constexpr std::string_view kErrSequenceExhausted =
    "Packet sequence numbers used up; start a new session";

class SequenceCounter {
  public:
    // Host: first value random in [1, 2^29); values stay below 2^31.
    static SequenceCounter for_host();
    // Viewer connection: first value random in [2^31, 2^31 + 2^29); values
    // stay at or below 2^32 - 1.
    static SequenceCounter for_viewer();
    // Values first, first + 1, ..., end - 1 (tests, and callers with a range
    // of their own). Requires first < end <= 2^32.
    static SequenceCounter with_range(std::uint32_t first, std::uint64_t end);

    SequenceCounter(const SequenceCounter&) = delete;
    SequenceCounter& operator=(const SequenceCounter&) = delete;

    // The next unused value; thread-safe. Fails once the range is used up and
    // keeps failing.
    vh::Result<std::uint32_t> next();

    // The value the next call would return (or the end when used up).
    std::uint64_t peek() const { return next_.load(std::memory_order_relaxed); }
    std::uint64_t end() const { return end_; }

  private:
    SequenceCounter(std::uint64_t first, std::uint64_t end) : next_(first), end_(end) {}

    std::atomic<std::uint64_t> next_;
    const std::uint64_t end_;
};

inline constexpr std::uint64_t kHostSequenceEnd = 1ull << 31;
inline constexpr std::uint64_t kViewerSequenceBegin = 1ull << 31;
inline constexpr std::uint64_t kViewerSequenceEnd = 1ull << 32;
inline constexpr std::uint64_t kSequenceStartSpan = 1ull << 29;

}  // namespace vh::protocol
