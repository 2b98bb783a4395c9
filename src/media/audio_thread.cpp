#include "media/audio_thread.hpp"

#include <algorithm>
#include <system_error>

namespace vh::audio {

void sleep_unless_stopped(std::chrono::milliseconds total, const std::atomic<bool>& stop) {
    auto left = total;
    while (left.count() > 0 && !stop.load()) {
        const auto slice = std::min(left, kStopCheckSlice);
        std::this_thread::sleep_for(slice);
        left -= slice;
    }
}

Result<std::thread> start_audio_thread(const char* name, std::function<void()> body) {
    try {
        return std::thread([body = std::move(body)] {
            // An escaping exception would end the whole process; the thread's work
            // ends instead.
            try {
                body();
            } catch (...) {
            }
        });
    } catch (const std::system_error& error) {
        return fail(std::string("could not start ") + name + ": " + error.what());
    }
}

}  // namespace vh::audio
