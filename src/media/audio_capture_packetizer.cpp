#include "media/audio_capture_packetizer.hpp"

#include <algorithm>
#include <array>

namespace vh::audio {
namespace {

const std::array<int16_t, kSamplesPerPacket> kSilence{};

bool all_zero(std::span<const int16_t> samples) {
    return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

}  // namespace

CapturePacketizer::CapturePacketizer(Clock::time_point opened) : last_send_(opened) {
    pending_.reserve(kPendingInitialSamples);
}

void CapturePacketizer::send(std::span<const int16_t> samples, Clock::time_point now,
                             const AudioSink& sink) {
    last_send_ = now;
    sink(encoder_.encode_packet(samples));
}

void CapturePacketizer::on_captured(std::span<const int16_t> samples, Clock::time_point now,
                                    const AudioSink& sink) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());

    // A stalled sink or a burst from the device must not turn into delay: keep the
    // newest 20 ms, and keep the frame boundaries where they were.
    if (pending_.size() > kPendingLimitSamples) {
        const size_t keep = kPendingTrimSamples + (pending_.size() % 2);
        pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(keep));
    }

    size_t taken = 0;
    while (pending_.size() - taken >= kSamplesPerPacket) {
        const std::span<const int16_t> chunk(pending_.data() + taken, kSamplesPerPacket);
        taken += kSamplesPerPacket;
        const bool silent = all_zero(chunk);
        if (silent && last_silent_) continue;  // the viewer already hears silence
        last_silent_ = silent;
        send(chunk, now, sink);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void CapturePacketizer::on_empty_poll(Clock::time_point now, const AudioSink& sink) {
    if (empty_polls_ < UINT32_MAX) ++empty_polls_;
    if (empty_polls_ != kFlushAfterEmptyPolls) return;

    // The device went quiet: finish the sound that was cut off mid-packet, then say
    // "silence" once so that the viewer does not hold the last samples. A remainder
    // that is itself silence after silence is dropped like any silent chunk: a sound
    // server that keeps delivering zeros in odd-sized blocks would otherwise cost a
    // packet per pause.
    if (!pending_.empty()) {
        if (!(last_silent_ && all_zero(pending_))) {
            pending_.resize(kSamplesPerPacket, 0);
            send(pending_, now, sink);
        }
        pending_.clear();
    }
    if (!last_silent_) send(kSilence, now, sink);
    last_silent_ = true;
}

void CapturePacketizer::keep_alive(Clock::time_point now, const AudioSink& sink) {
    if (now - last_send_ >= kSilenceKeepAlive) send(kSilence, now, sink);
}

}  // namespace vh::audio
