#include "media/audio_capture.hpp"

#include <algorithm>
#include <chrono>

#include "media/audio_thread.hpp"
#include "platform/audio_pulse.hpp"

namespace vh::audio {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstBackOff{1000};
constexpr milliseconds kLongestBackOff{4000};
constexpr milliseconds kEmptyPollSleep{4};
constexpr milliseconds kReopenDelay{400};

// Streams from one opened device until it fails (true) or `stop` is set (false).
bool stream_until_failure(platform::PulseStream& stream, const std::atomic<bool>& stop,
                          const AudioSink& sink) {
    CapturePacketizer state(Clock::now());
    std::vector<int16_t> buffer;
    buffer.reserve(kPendingInitialSamples);

    while (!stop.load()) {
        buffer.clear();
        auto read = platform::read_pulse_loopback(stream, buffer);
        if (!read) return true;
        if (*read > 0) {
            while (*read > 0) {
                state.on_captured(buffer, Clock::now(), sink);
                buffer.clear();
                read = platform::read_pulse_loopback(stream, buffer);
                if (!read) return true;
            }
            state.on_data_poll();
        } else {
            state.on_empty_poll(Clock::now(), sink);
            std::this_thread::sleep_for(kEmptyPollSleep);
        }
        state.keep_alive(Clock::now(), sink);
    }
    return false;
}

}  // namespace

LoopbackCaptureHandle& LoopbackCaptureHandle::operator=(LoopbackCaptureHandle&& other) {
    if (this != &other) {
        stop_and_join();
        stop = std::move(other.stop);
        thread = std::move(other.thread);
    }
    return *this;
}

void LoopbackCaptureHandle::stop_and_join() {
    if (stop) stop->store(true);
    if (thread.joinable()) thread.join();
}

void run_loopback_capture(const std::atomic<bool>& stop, const AudioSink& sink) {
    milliseconds back_off = kFirstBackOff;
    while (!stop.load()) {
        auto opened = platform::open_pulse_loopback(&stop);
        if (!opened) {
            sleep_unless_stopped(back_off, stop);
            back_off = std::min(back_off * 2, kLongestBackOff);
            continue;
        }
        const bool failed = stream_until_failure(**opened, stop, sink);
        // A device that just vanished is often replaced moments later; a short pause
        // lets the server settle on the new default before we ask for it.
        if (failed) sleep_unless_stopped(kReopenDelay, stop);
        back_off = kFirstBackOff;
    }
}

Result<std::string> SystemSoundCapturer::probe() {
    auto opened = platform::open_pulse_loopback();
    if (!opened) return std::move(opened).take_error();
    return std::string(kLoopbackLabel);
}

Result<LoopbackCaptureHandle> SystemSoundCapturer::start(AudioSink sink) {
    LoopbackCaptureHandle handle;
    handle.stop = std::make_shared<std::atomic<bool>>(false);
    auto thread = start_audio_thread(
        "vellharbor-audio-cap",
        [stop = handle.stop, sink = std::move(sink)] { run_loopback_capture(*stop, sink); });
    if (!thread) return std::move(thread).take_error();
    handle.thread = std::move(thread).value();
    return handle;
}

}  // namespace vh::audio
