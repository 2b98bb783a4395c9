#pragma once
// The viewer's sound: the player queue and its render thread
// ("vellharbor-audio-play"), held by the network thread. Dropping the handle
// stops and joins the thread.

#include <atomic>
#include <memory>
#include <span>
#include <thread>

#include "media/audio_player.hpp"

namespace vh::client {

struct AudioPlayback {
    std::shared_ptr<audio::AudioPlayer> player;  // none: the session is silent
    std::shared_ptr<audio::AudioRenderControls> controls;
    std::thread thread;

    // Starts the render thread; without one the handle holds no player.
    static std::unique_ptr<AudioPlayback> start();
    ~AudioPlayback();

    // One ADPCM packet, with the window's mute copied into the player first.
    void push(std::span<const uint8_t> packet, const std::atomic<bool>* audio_muted);
};

}  // namespace vh::client
