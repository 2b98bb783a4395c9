/*
 * Plays the player's queue through one PulseAudio stream at a time. An outer loop opens a stream
 * and hands it to an inner loop, which tops it up until a state query fails or stop is set. The
 * outer loop then closes it and, after a failure, opens another.
 */
#include "media/audio_render.hpp"

#include <algorithm>
#include <chrono>

#include "media/audio_thread.hpp"
#include "platform/audio_pulse.hpp"

namespace vh::audio {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstBackOff{800};
constexpr milliseconds kLongestBackOff{4000};
constexpr milliseconds kReopenDelay{300};

// Renders into one opened stream until its state query fails (true) or stop (false).
bool render_until_failure(platform::PulseStream& stream, const AudioRenderControls& controls,
                          AudioPlayer& player, StereoFrame& last_frame) {
    std::vector<int16_t> chunk;
    chunk.reserve(2 * platform::pulse_playback_buffer_frames(stream) + 2 * kFadeOutFrames);
    for (;;) {
        std::this_thread::sleep_for(kRenderPeriod);
        if (controls.stop.load()) return false;
        auto free_frames = platform::pulse_playback_free_frames(stream);
        if (!free_frames) return true;
        if (*free_frames < kRenderMinFreeFrames) continue;
        {
            // The lock ends before the device write, so a slow write does not hold up whoever else
            // needs the queue.
            std::lock_guard lock(player.mutex);
            render_from_queue(player.queue, *free_frames, controls.muted.load(),
                              controls.volume_percent.load(), last_frame, chunk);
        }
        // A failed write shows up as a failed query on the next pass.
        if (!chunk.empty()) (void)platform::write_pulse_playback(stream, chunk);
    }
}

}  // namespace

void run_audio_render(const AudioRenderControls& controls, AudioPlayer& player) {
    // Lives outside the loop, so rendering into a reopened stream continues from the frame the old
    // one left.
    StereoFrame last_frame;
    milliseconds back_off = kFirstBackOff;
    while (!controls.stop.load()) {
        auto opened = platform::open_pulse_playback(&controls.stop);
        if (!opened) {
            sleep_unless_stopped(back_off, controls.stop);
            back_off = std::min(back_off * 2, kLongestBackOff);
            continue;
        }
        const bool failed = render_until_failure(**opened, controls, player, last_frame);
        opened->reset();
        if (failed) sleep_unless_stopped(kReopenDelay, controls.stop);
        // A successful open resets the wait even if the stream then failed at once: that case
        // waits 300 ms, and 800 ms applies to the next failed open.
        back_off = kFirstBackOff;
    }
}

Result<std::thread> start_audio_render(std::shared_ptr<const AudioRenderControls> controls,
                                       std::shared_ptr<AudioPlayer> player) {
    // The thread shares ownership of both objects, so they stay alive while it runs even if the
    // caller lets go of them.
    return start_audio_thread("vellharbor-audio-play",
                              [controls = std::move(controls), player = std::move(player)] {
                                  run_audio_render(*controls, *player);
                              });
}

}  // namespace vh::audio
