#pragma once
// The host's system-sound capture: whatever the default playback device plays,
// recorded from its monitor and handed on as one IMA ADPCM packet per 10 ms.
// The loop never gives up: every failure closes the stream and reopens the current
// default device after a back-off of 1, 2, 4, 4 ... s, noticing its stop flag
// within 100 ms, so a machine without a sound server just keeps trying.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "media/audio_capture_packetizer.hpp"
#include "util/result.hpp"

namespace vh::audio {

inline constexpr const char* kLoopbackLabel =
    "WASAPI Default Playback Loopback (48kHz Stereo 16-bit -> IMA-ADPCM 10ms)";

// A running capture thread. Dropping the handle stops and joins it.
struct LoopbackCaptureHandle {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;

    LoopbackCaptureHandle() = default;
    LoopbackCaptureHandle(LoopbackCaptureHandle&&) = default;
    LoopbackCaptureHandle& operator=(LoopbackCaptureHandle&& other);
    ~LoopbackCaptureHandle() { stop_and_join(); }

    void stop_and_join();
};

struct SystemSoundCapturer {
    // Opens and closes a capture stream once: the label above, or the text of the
    // first step that failed.
    static Result<std::string> probe();

    // Starts "vellharbor-audio-cap"; `sink` gets every packet on that thread.
    static Result<LoopbackCaptureHandle> start(AudioSink sink);
};

// The body of "vellharbor-audio-cap", for callers that run it on a thread of their own.
void run_loopback_capture(const std::atomic<bool>& stop, const AudioSink& sink);

}  // namespace vh::audio
