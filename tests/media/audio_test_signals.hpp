#pragma once
// Test signals and their analysis: stereo tones, the strongest frequency of a
// recording, and loudness.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace vh::testing {

// Interleaved stereo sine, the same tone on both channels, starting at `first_frame`.
inline std::vector<int16_t> stereo_tone(double hz, double amplitude, size_t frames,
                                        size_t first_frame = 0, double rate = 48000.0) {
    std::vector<int16_t> out(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first_frame + i) / rate;
        const auto v =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * t)));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

inline std::vector<int16_t> left_channel(std::span<const int16_t> interleaved) {
    std::vector<int16_t> out(interleaved.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = interleaved[2 * i];
    return out;
}

// Power of `hz` in a mono signal (Goertzel).
inline double tone_power(std::span<const int16_t> mono, double hz, double rate = 48000.0) {
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double s1 = 0, s2 = 0;
    for (int16_t sample : mono) {
        const double s0 = sample + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The strongest frequency between `low` and `high` Hz in steps of `step` Hz.
inline double strongest_frequency(std::span<const int16_t> mono, double low, double high,
                                  double step) {
    double best = low, best_power = -1;
    for (double hz = low; hz <= high; hz += step) {
        const double power = tone_power(mono, hz);
        if (power > best_power) {
            best_power = power;
            best = hz;
        }
    }
    return best;
}

inline double rms(std::span<const int16_t> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (int16_t s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace vh::testing
