#pragma once
// How long the server may go on waiting for the rest of a request body. A
// body must never stall for longer than the idle limit, and once the first
// idle limit of waiting has passed it must also keep up a minimum average
// rate over the whole time spent waiting for it. Only the time spent waiting
// for the peer counts: a handler that is slow to take the body (a busy disk)
// is not the peer's fault.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vh::web_server {

struct BodyPace {
    std::chrono::milliseconds idle_limit{30'000};
    uint64_t min_bytes_per_second = 0;  // 0: only the idle limit

    std::chrono::nanoseconds waited{0};  // spent in reads so far
    uint64_t bytes = 0;                  // taken so far

    // The longest the next read may wait; zero or less: the body is too slow
    // already.
    std::chrono::nanoseconds next_wait() const {
        const std::chrono::nanoseconds idle = idle_limit;
        if (min_bytes_per_second == 0) return idle;
        // The waiting earned so far: the grace of one idle limit, plus the
        // time the bytes taken would have needed at the minimum rate.
        const auto earned_ns =
            static_cast<long double>(bytes) * 1e9L / static_cast<long double>(min_bytes_per_second);
        const long double cap = 1e18L;  // far beyond any real wait
        const auto earned =
            std::chrono::nanoseconds(static_cast<int64_t>(std::min(earned_ns, cap)));
        return std::min(idle, idle + earned - waited);
    }

    void record(std::chrono::nanoseconds spent, uint64_t taken) {
        waited += spent;
        bytes += taken;
    }
};

}  // namespace vh::web_server
