// What the cursor thread pays every 16 ms while nothing changes (one poll of
// the tracker), and what a change costs: reducing a 64 x 64 shape for UDP
// peers and writing both byte forms.

#include <benchmark/benchmark.h>

#include "host/cursor_read.hpp"
#include "host/cursor_shape.hpp"

namespace {

using vh::host::CursorShapePacket;

CursorShapePacket full_shape() {
    CursorShapePacket shape;
    shape.width = shape.height = 64;
    shape.hot_x = shape.hot_y = 10;
    shape.visible = true;
    shape.state = vh::host::kCursorStateShape;
    shape.bgra.resize(64 * 64 * 4);
    for (size_t i = 0; i < shape.bgra.size(); ++i) shape.bgra[i] = static_cast<uint8_t>(i * 13);
    return shape;
}

void BM_DownscaleForUdpPeers(benchmark::State& state) {
    const CursorShapePacket shape = full_shape();
    for (auto _ : state) benchmark::DoNotOptimize(shape.downscaled_to());
}
BENCHMARK(BM_DownscaleForUdpPeers);

void BM_WriteAndReadBothForms(benchmark::State& state) {
    const CursorShapePacket shape = full_shape();
    for (auto _ : state) {
        auto ws = shape.to_ws_bytes();
        auto udp = shape.downscaled_to().to_udp_payload();
        benchmark::DoNotOptimize(CursorShapePacket::from_udp_payload(udp));
        benchmark::DoNotOptimize(ws);
    }
}
BENCHMARK(BM_WriteAndReadBothForms);

// Needs $DISPLAY; without one it measures the no-mouse path.
void BM_TrackerPollWithoutChange(benchmark::State& state) {
    vh::host::HostCursorTracker tracker;
    tracker.poll_change();
    for (auto _ : state) benchmark::DoNotOptimize(tracker.poll_change());
}
BENCHMARK(BM_TrackerPollWithoutChange);

}  // namespace
