// Capture cost on a private Xvfb: a full 1920x1080 (and 1280x720) frame through the
// shared-memory slot and through XGetImage, and the "nothing changed" poll that a
// static screen costs per call.

#include <benchmark/benchmark.h>

#include <memory>

#include "media/capture_desktop.hpp"
#include "media/capture_xvfb.hpp"
#include "platform/capture_x11.hpp"

namespace {

using vh::capture::DesktopCapturer;

struct Screen {
    std::unique_ptr<vh::test::PrivateXvfb> x;
    uint32_t w = 0, h = 0;
};

// One Xvfb per screen size for the whole run.
vh::test::PrivateXvfb& xvfb(uint32_t w, uint32_t h) {
    static Screen screens[2];
    Screen& s = screens[w == 1920 ? 0 : 1];
    if (!s.x) {
        s.x = std::make_unique<vh::test::PrivateXvfb>(w, h);
        s.w = w;
        s.h = h;
    }
    setenv("DISPLAY", s.x->name().c_str(), 1);
    return *s.x;
}

// Each iteration draws a small change first, so every capture is a new frame; the
// drawing's own cost is left out of the timing.
void capture_moving(benchmark::State& state, bool shm) {
    const auto w = static_cast<uint32_t>(state.range(0));
    const auto h = static_cast<uint32_t>(state.range(1));
    auto& x = xvfb(w, h);
    if (!x.running()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    vh::platform::capture_fault_injection().clear();
    vh::platform::capture_fault_injection().fail_shm_open = !shm;
    auto capturer = DesktopCapturer::create(0);
    if (!capturer) {
        state.SkipWithError(capturer.error().c_str());
        return;
    }
    (void)capturer->capture_frame_ex(5, false, true, false);
    uint32_t colour = 0;
    for (auto _ : state) {
        state.PauseTiming();
        x.fill(static_cast<int>(colour % (w - 64)), 100, 64, 64, colour * 2654435761u);
        ++colour;
        state.ResumeTiming();
        auto got = capturer->capture_frame_ex(50, false, true, false);
        if (!got || !got->has_value()) {
            state.SkipWithError("no frame");
            break;
        }
        benchmark::DoNotOptimize((*got)->bgra.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{w} * h * 4);
    vh::platform::capture_fault_injection().clear();
}

void BM_CaptureShm(benchmark::State& state) {
    capture_moving(state, true);
}
void BM_CaptureXGetImage(benchmark::State& state) {
    capture_moving(state, false);
}

void BM_NoChangePoll(benchmark::State& state) {
    auto& x = xvfb(1920, 1080);
    if (!x.running()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    vh::platform::capture_fault_injection().clear();
    auto capturer = DesktopCapturer::create(0);
    if (!capturer) {
        state.SkipWithError(capturer.error().c_str());
        return;
    }
    (void)capturer->capture_frame_ex(5, false, true, false);
    for (auto _ : state) {
        auto got = capturer->capture_frame_ex(0, false, true, false);
        benchmark::DoNotOptimize(got);
    }
}

BENCHMARK(BM_CaptureShm)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureXGetImage)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoChangePoll)->Unit(benchmark::kMicrosecond);

}  // namespace
