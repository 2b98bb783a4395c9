/*
 * Estimates a pad's report rate from the time between samples, and its stick's circularity error
 * from the furthest reach seen in each of 16 directions.
 */
#include "gamepads/pad_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vh::gamepads {

void DeviceMetrics::on_sample_at(std::chrono::steady_clock::time_point now, int16_t x, int16_t y) {
    if (last_sample) {
        const double dt_raw = std::chrono::duration<double>(now - *last_sample).count();
        const float dt = dt_raw < 0 ? 0.0f : static_cast<float>(dt_raw);
        // Samples closer than 0.2 ms are repeats of one report, gaps of a second
        // or more are pauses; neither says anything about the rate.
        if (dt > 0.0002f && dt < 1.0f) {
            // The first interval is taken whole, later ones at a tenth: 4 ms followed by 5 ms
            // gives 4.1 ms, or 243.9 Hz.
            interval_s = interval_s <= 0 ? dt : 0.1f * dt + 0.9f * interval_s;
            const float hz = std::min(4000.0f, std::max(1.0f, 1.0f / interval_s));
            poll_hz = std::round(hz * 10.0f) / 10.0f;
        }
    }
    last_sample = now;

    const float vx = static_cast<float>(x) / 32767.0f;
    const float vy = static_cast<float>(y) / 32767.0f;
    const float m = std::sqrt(vx * vx + vy * vy);
    if (m < 0.7f) return;
    constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
    float a = std::atan2(vy, vx);
    if (a < 0) a += two_pi;
    // The modulo folds an angle that rounds up to a full turn back into sector 0.
    const int sector = static_cast<int>(std::floor(a / two_pi * 16.0f)) % 16;
    if (m > sector_max[sector]) {
        sector_max[sector] = std::min(m, 1.5f);
        float sum = 0;
        int n = 0;
        for (float s : sector_max) {
            // Sectors not yet reached stay out of the mean: maxima of 1.0 and 0.9 give 5 percent.
            if (s >= 0.7f) {
                sum += std::fabs(s - 1.0f) * 100.0f;
                ++n;
            }
        }
        if (n > 0) circularity_err_pct = std::round(sum / static_cast<float>(n) * 10.0f) / 10.0f;
    }
}

}  // namespace vh::gamepads
