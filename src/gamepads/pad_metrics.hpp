#pragma once
// Report-rate and stick-circularity measurement of one pad.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace vh::gamepads {

struct DeviceMetrics {
    std::optional<std::chrono::steady_clock::time_point> last_sample;
    std::array<float, 16> sector_max{};
    float interval_s = 0;
    float poll_hz = 0;
    float circularity_err_pct = 0;

    // One sample of the pad's left stick, now.
    void on_sample(int16_t x, int16_t y) { on_sample_at(std::chrono::steady_clock::now(), x, y); }
    // The same at a given time, so the rate logic can run on a simulated clock.
    void on_sample_at(std::chrono::steady_clock::time_point now, int16_t x, int16_t y);
};

}  // namespace vh::gamepads
