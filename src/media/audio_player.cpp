#include "media/audio_player.hpp"

#include <algorithm>
#include <array>

#include "media/audio_adpcm.hpp"

namespace vh::audio {

void AudioPlayer::push_adpcm_packet(std::span<const uint8_t> packet) {
    const std::vector<int16_t> samples = decode_ima_adpcm_stereo(packet);
    if (samples.empty()) return;
    std::lock_guard lock(mutex);
    queue_samples(queue, samples);
}

void queue_samples(std::deque<int16_t>& queue, std::span<const int16_t> samples) {
    const size_t n = samples.size() & ~size_t{1};
    samples = samples.first(n);
    const size_t q = queue.size();
    if (n + q <= kQueueLimitSamples) {
        queue.insert(queue.end(), samples.begin(), samples.end());
        return;
    }

    // Keep what was about to play, so the jump to newer audio can be blended.
    std::array<int16_t, kCrossfadeSavedSamples> saved{};
    const size_t saved_count = std::min(q, kCrossfadeSavedSamples);
    std::copy_n(queue.begin(), saved_count, saved.begin());

    if (n >= kQueueLimitSamples) {
        queue.clear();
        const auto tail = samples.last(kQueueLimitSamples);
        queue.insert(queue.end(), tail.begin(), tail.end());
    } else {
        const size_t target = std::clamp(n, kQueueTrimSamples, kQueueLimitSamples);
        const size_t drop = std::min(q, n + q - target) & ~size_t{1};
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(drop));
        queue.insert(queue.end(), samples.begin(), samples.end());
    }

    const auto frames = static_cast<int32_t>(std::min(saved_count / 2, queue.size() / 2));
    if (frames < 2) return;
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t channel = 0; channel < 2; ++channel) {
            const size_t at = static_cast<size_t>(2 * i + channel);
            const int32_t blended = (saved[at] * (frames - i) + queue[at] * i) / frames;
            queue[at] = static_cast<int16_t>(blended);
        }
    }
}

int16_t apply_volume(int16_t sample, bool muted, uint8_t volume_percent) {
    if (muted || volume_percent == 0) return 0;
    if (volume_percent > 99) return sample;
    return static_cast<int16_t>(int32_t{sample} * volume_percent / 100);
}

void render_from_queue(std::deque<int16_t>& queue, size_t free_frames, bool muted,
                       uint8_t volume_percent, StereoFrame& last_frame, std::vector<int16_t>& out) {
    out.clear();
    if (free_frames < kRenderMinFreeFrames) return;

    const size_t available = queue.size() / 2;
    if (available == 0) {
        if (last_frame == StereoFrame{}) return;
        // Ramp down from the last sample heard rather than stopping dead (a click).
        out.resize(2 * kFadeOutFrames);
        for (size_t i = 0; i < kFadeOutFrames; ++i) {
            const auto weight = static_cast<int32_t>(kFadeOutFrames - 1 - i);
            out[2 * i] = static_cast<int16_t>(last_frame.left * weight / 32);
            out[2 * i + 1] = static_cast<int16_t>(last_frame.right * weight / 32);
        }
        last_frame = StereoFrame{};
        return;
    }

    const size_t frames = std::min(free_frames, available);
    out.resize(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const int16_t left = queue.front();
        queue.pop_front();
        int16_t right = 0;
        if (!queue.empty()) {
            right = queue.front();
            queue.pop_front();
        }
        out[2 * i] = apply_volume(left, muted, volume_percent);
        out[2 * i + 1] = apply_volume(right, muted, volume_percent);
    }
    last_frame = StereoFrame{out[2 * frames - 2], out[2 * frames - 1]};
}

}  // namespace vh::audio
