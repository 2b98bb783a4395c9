#include "media/audio_host.hpp"

#include "media/audio_capture.hpp"
#include "media/audio_thread.hpp"
#include "platform/thread_priority.hpp"

namespace vh::audio {

void run_audio_host(const std::atomic<bool>& engine_stop, AudioSink sink) {
    // Best effort: most desktop users may not raise a thread's priority.
    const platform::MediaThreadPriority priority;
    auto capture = SystemSoundCapturer::start(std::move(sink));
    while (!engine_stop.load()) std::this_thread::sleep_for(kHostStopPoll);
    if (capture) capture->stop_and_join();
}

Result<std::thread> start_audio_host(std::shared_ptr<const std::atomic<bool>> engine_stop,
                                     AudioSink sink) {
    return start_audio_thread("vellharbor-audio-host",
                              [engine_stop = std::move(engine_stop), sink = std::move(sink)] {
                                  run_audio_host(*engine_stop, sink);
                              });
}

}  // namespace vh::audio
