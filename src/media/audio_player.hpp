#pragma once
// The viewer's side of system sound: received packets are decoded into a short,
// bounded queue (at most 30 ms; a packet that would overfill it trims the oldest
// audio back to 20 ms and blends the cut over 32 frames), and the render thread
// drains the queue into the playback device with mute, volume and a short fade when
// the queue runs dry.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vh::audio {

inline constexpr size_t kQueueLimitSamples = 2880;    // 30 ms
inline constexpr size_t kQueueTrimSamples = 1920;     // 20 ms
inline constexpr size_t kCrossfadeSavedSamples = 64;  // 32 frames
inline constexpr size_t kRenderMinFreeFrames = 240;   // 5 ms
inline constexpr size_t kFadeOutFrames = 32;

// Shared by the threads that receive packets and the render thread.
struct AudioPlayer {
    std::mutex mutex;
    std::deque<int16_t> queue;

    // Decodes one packet and queues its samples; a short or empty packet is ignored.
    void push_adpcm_packet(std::span<const uint8_t> packet);
};

// The queueing rule on its own: appends `samples` (interleaved) to `queue`,
// trimming and crossfading as described above.
void queue_samples(std::deque<int16_t>& queue, std::span<const int16_t> samples);

// What the render thread reads each time; all written by the viewer's controls.
struct AudioRenderControls {
    std::atomic<bool> stop{false};
    std::atomic<bool> muted{false};
    std::atomic<uint8_t> volume_percent{100};
};

struct StereoFrame {
    int16_t left = 0;
    int16_t right = 0;
    bool operator==(const StereoFrame&) const = default;
};

// One sample as the device gets it: zero when muted or at volume 0, unchanged above
// 99 %, else scaled and truncated toward zero.
int16_t apply_volume(int16_t sample, bool muted, uint8_t volume_percent);

// One render pass over a locked queue with `free_frames` of room in the device:
// fills `out` (cleared first) with what to write, possibly nothing. Takes up to
// `free_frames` frames from the queue; when the queue is empty after sound, writes a
// 32-frame fade from `last_frame` to zero, once. `last_frame` is the frame most
// recently written, after volume.
void render_from_queue(std::deque<int16_t>& queue, size_t free_frames, bool muted,
                       uint8_t volume_percent, StereoFrame& last_frame, std::vector<int16_t>& out);

}  // namespace vh::audio
