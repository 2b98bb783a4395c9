#pragma once
// Small helpers the audio threads share: starting a named thread, and sleeping in
// slices short enough that a stop request is noticed within 100 ms.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "util/result.hpp"

namespace vh::audio {

// Longest stretch any audio loop sleeps before looking at its stop flag again.
inline constexpr std::chrono::milliseconds kStopCheckSlice{100};

// Sleeps `total` in slices of at most 100 ms; returns early once `stop` is set.
void sleep_unless_stopped(std::chrono::milliseconds total, const std::atomic<bool>& stop);

// Starts `body` on a thread called `name` ("vellharbor-..."); an exception from
// the body ends only that thread. A failure to create the thread comes back as a value.
Result<std::thread> start_audio_thread(const char* name, std::function<void()> body);

}  // namespace vh::audio
