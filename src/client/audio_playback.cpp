#include "client/audio_playback.hpp"

#include "media/audio_render.hpp"

namespace vh::client {

std::unique_ptr<AudioPlayback> AudioPlayback::start() {
    auto playback = std::make_unique<AudioPlayback>();
    auto player = std::make_shared<audio::AudioPlayer>();
    auto controls = std::make_shared<audio::AudioRenderControls>();
    auto thread = audio::start_audio_render(controls, player);
    if (!thread) return playback;
    playback->player = std::move(player);
    playback->controls = std::move(controls);
    playback->thread = std::move(*thread);
    return playback;
}

AudioPlayback::~AudioPlayback() {
    if (controls) controls->stop.store(true);
    if (thread.joinable()) thread.join();
}

void AudioPlayback::push(std::span<const uint8_t> packet, const std::atomic<bool>* audio_muted) {
    if (!player) return;
    if (controls && audio_muted) controls->muted.store(audio_muted->load());
    player->push_adpcm_packet(packet);
}

}  // namespace vh::client
