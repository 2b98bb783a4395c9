// What the video thread pays to send one frame apart from the system calls:
// cutting it into fragments, caching them for resends and sealing every
// packet, for a small frame (17 packets, sent without a pause), a typical
// 1080p delta frame and a keyframe (these two with the sender's 45 µs pauses
// every 14 packets). No peer, so no packet leaves.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "host/video_sender.hpp"

namespace {

using namespace vh;

void BM_SendFrameWithoutPeers(benchmark::State& state) {
    // Frames made before the loop, as the video thread hands over a new one
    // each time; the cache still holds some of them when they come round.
    std::vector<std::shared_ptr<const protocol::EncodedVideoFrame>> frames;
    for (uint32_t k = 0; k < 32; ++k) {
        auto frame = std::make_shared<protocol::EncodedVideoFrame>();
        frame->data.resize(size_t(state.range(0)));
        for (size_t i = 0; i < frame->data.size(); ++i)
            frame->data[i] = uint8_t(i * 7 + (i >> 9) + k);
        frame->frame_id = k + 1;
        frame->width = 1920;
        frame->height = 1080;
        frame->is_keyframe = state.range(0) > 100000;
        frames.push_back(std::move(frame));
    }
    auto cache = std::make_shared<Locked<std::deque<host::CachedVideoFrame>>>();
    auto sequence = std::shared_ptr<protocol::SequenceCounter>(
        new protocol::SequenceCounter(protocol::SequenceCounter::with_range(1, 1ull << 31)));
    host::VideoSender sender(nullptr, protocol::SessionCipher::from_pin("4711"), sequence, cache);
    size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sender.send(frames[k++ % frames.size()], 2, {}));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SendFrameWithoutPeers)
    ->Arg(12000)
    ->Arg(40000)
    ->Arg(250000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
