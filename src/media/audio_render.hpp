#pragma once
// The viewer's render thread, "vellharbor-audio-play": feeds the default playback
// device from the player's queue every 4 ms. Like the capture loop it never gives
// up: a failed stream is closed and the current default device reopened after a
// back-off of 0.8, 1.6, 3.2, 4, 4 ... s, with the stop flag seen within 100 ms.

#include <chrono>
#include <memory>
#include <thread>

#include "media/audio_player.hpp"
#include "util/result.hpp"

namespace vh::audio {

// How often the render loop looks at the device buffer.
inline constexpr std::chrono::milliseconds kRenderPeriod{4};

// The thread's body; returns once `controls.stop` is set.
void run_audio_render(const AudioRenderControls& controls, AudioPlayer& player);

// Starts "vellharbor-audio-play"; the caller sets `controls->stop` and joins it.
Result<std::thread> start_audio_render(std::shared_ptr<const AudioRenderControls> controls,
                                       std::shared_ptr<AudioPlayer> player);

}  // namespace vh::audio
