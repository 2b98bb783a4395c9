#pragma once
// The capture loop's bookkeeping between the device and the sink: captured PCM is
// collected, kept short (at most 40 ms, trimmed to the newest 20 ms), cut into
// 10 ms packets, and silence is sent as sparingly as the viewer allows: the first
// silent packet after sound, a flush when the device goes quiet mid-packet, and one
// keep-alive packet per second. Time comes in as a parameter so that the rules can
// be checked on exact milliseconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "media/audio_adpcm.hpp"

namespace vh::audio {

// Receives every packet, on the capture thread; it must return quickly.
using AudioSink = std::function<void(std::vector<uint8_t>)>;

inline constexpr size_t kPendingLimitSamples = 3840;    // 40 ms
inline constexpr size_t kPendingTrimSamples = 1920;     // 20 ms
inline constexpr size_t kPendingInitialSamples = 7680;  // 80 ms
inline constexpr uint32_t kFlushAfterEmptyPolls = 5;
inline constexpr std::chrono::milliseconds kSilenceKeepAlive{1000};

class CapturePacketizer {
  public:
    using Clock = std::chrono::steady_clock;

    // `opened`: when the device was opened; the first keep-alive is due 1 s later.
    explicit CapturePacketizer(Clock::time_point opened);

    // One buffer from the device: appended, trimmed when too long, cut into packets.
    void on_captured(std::span<const int16_t> samples, Clock::time_point now,
                     const AudioSink& sink);
    // A poll that found data (after all of its buffers went through on_captured).
    void on_data_poll() { empty_polls_ = 0; }
    // A poll that found no data; the fifth in a row flushes what is pending.
    void on_empty_poll(Clock::time_point now, const AudioSink& sink);
    // Sends a silence packet when nothing has been sent for a second.
    void keep_alive(Clock::time_point now, const AudioSink& sink);

    const std::vector<int16_t>& pending() const { return pending_; }
    const ImaAdpcmStereoEncoder& encoder() const { return encoder_; }

  private:
    void send(std::span<const int16_t> samples, Clock::time_point now, const AudioSink& sink);

    std::vector<int16_t> pending_;
    ImaAdpcmStereoEncoder encoder_;
    bool last_silent_ = true;
    uint32_t empty_polls_ = 0;
    Clock::time_point last_send_;
};

}  // namespace vh::audio
