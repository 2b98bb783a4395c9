#pragma once
// System sound on PulseAudio: a recording of the default playback device's monitor
// (what the machine is playing) and a playback stream on the default device, both
// 48 kHz stereo signed 16-bit. Each stream runs on its own connection and its own
// PulseAudio event thread, so a stream that dies takes nothing else with it.
//
// Both ask the server for small buffers with latency adjustment (10 ms fragments for
// the recording, a 15 ms target for playback); left to its defaults a null sink
// buffers for seconds, which would defeat live sound.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

inline constexpr uint32_t kPulseSampleRate = 48000;
inline constexpr uint32_t kPulseChannels = 2;
inline constexpr uint32_t kPulseBytesPerFrame = 4;
// Longest wait for the server to answer while opening; a hung server must not hold
// the caller's device loop for long.
inline constexpr int kPulseOpenTimeoutMs = 2000;
// Longest recording the server holds for us. A reader that falls further behind
// loses the newer sound, as a capture device with a small buffer does; 40 ms keeps
// a few polls of slack over the 10 ms fragments.
inline constexpr uint32_t kRecordBacklogMs = 40;
// Playback target length. The server grants about three quarters of it as the
// stream's buffer. The viewer's render loop tops the buffer up only once 5 ms of it
// are free, and looks every 4 ms: with a 10 ms target (7.5 ms granted) at most
// 2.5 ms were left at the top-up point, and the stream ran dry about once a second
// on an idle machine. 15 ms (11.25 ms granted) leaves a look and 2 ms of slack;
// longer targets cost more delay than the dropouts they still prevent.
inline constexpr uint32_t kPulsePlaybackTargetMs = 15;

struct PulseStream;
struct PulseStreamDeleter {
    void operator()(PulseStream* stream) const;
};
using PulseStreamPtr = std::unique_ptr<PulseStream, PulseStreamDeleter>;

// Opens a recording of the current default playback device's monitor. The stream
// is never moved to another device: when the device goes away or another device
// becomes the default, reads fail, so the caller reopens on the new default.
// `cancel` (optional) abandons a slow open. Failure texts name the step that
// failed, in the program's own terms:
//   "IMMDeviceEnumerator failed: {error}"        no sound server reachable
//   "GetDefaultAudioEndpoint failed: {error}"     no default playback device
//   "IAudioClient activate failed: {error}"       stream could not be created
//   "IAudioClient loopback Initialize failed: {error}"  the server refused the stream
Result<PulseStreamPtr> open_pulse_loopback(const std::atomic<bool>* cancel = nullptr);

// Appends the next fragment the server delivered (interleaved left/right; zeros for
// a gap in the recording) to `out` and returns its frame count; 0 when nothing is
// waiting. Never blocks. Fails once the stream, the server or the device is gone.
Result<size_t> read_pulse_loopback(PulseStream& stream, std::vector<int16_t>& out);

// Opens a playback stream on the default playback device (it follows the default
// when that changes or goes away). Playback starts with the first frame written and
// pauses by itself when the buffer runs dry. Failure texts as above, with
// "IAudioClient Initialize failed: {error}" for the refused stream.
Result<PulseStreamPtr> open_pulse_playback(const std::atomic<bool>* cancel = nullptr);

// Frames the playback buffer holds when full (the size the server granted).
size_t pulse_playback_buffer_frames(const PulseStream& stream);

// Frames that can be written now without exceeding the buffer. Fails once the
// stream or the server is gone.
Result<size_t> pulse_playback_free_frames(PulseStream& stream);

// Queues interleaved left/right samples for playback (the server copies them).
Status write_pulse_playback(PulseStream& stream, std::span<const int16_t> samples);

// Microseconds between a sample entering the stream and reaching the speaker (or,
// for a recording, between the device capturing it and its being read), as the
// server last reported; 0 when unknown.
uint64_t pulse_stream_latency_us(PulseStream& stream);

}  // namespace vh::platform
