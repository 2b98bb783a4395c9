/*
 * Sleeps in stop-aware slices and turns a failed thread start into an error that names the thread.
 */
#include "media/audio_thread.hpp"

#include <algorithm>
#include <string>

#include "util/thread.hpp"

namespace vh::audio {

void sleep_unless_stopped(std::chrono::milliseconds total, const std::atomic<bool>& stop) {
    auto left = total;
    while (left.count() > 0 && !stop.load()) {
        // A 250 ms wait sleeps 100, 100 and 50 ms, reading the flag before each slice.
        const auto slice = std::min(left, kStopCheckSlice);
        std::this_thread::sleep_for(slice);
        left -= slice;
    }
}

Result<std::thread> start_audio_thread(const char* name, std::function<void()> body) {
    auto thread = try_spawn_named_thread(name, std::move(body));
    if (!thread) return fail(std::string("could not start ") + name + ": " + thread.error());
    return std::move(thread).value();
}

}  // namespace vh::audio
