#pragma once
// The host's audio supervisor, "vellharbor-audio-host": runs the capture thread for
// as long as hosting runs. When the capture thread cannot be started hosting goes
// on without sound.

#include <atomic>
#include <memory>
#include <thread>

#include "media/audio_capture_packetizer.hpp"
#include "util/result.hpp"

namespace vh::audio {

// How often the supervisor looks at the engine's stop flag.
inline constexpr std::chrono::milliseconds kHostStopPoll{50};

// The supervisor's body: starts the capture with `sink`, waits for `engine_stop`,
// then stops and joins the capture.
void run_audio_host(const std::atomic<bool>& engine_stop, AudioSink sink);

// Starts "vellharbor-audio-host" with the body above; the caller joins the thread
// after setting `engine_stop`.
Result<std::thread> start_audio_host(std::shared_ptr<const std::atomic<bool>> engine_stop,
                                     AudioSink sink);

}  // namespace vh::audio
