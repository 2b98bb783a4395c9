// Cutting a 120 KB frame into fragments with g = 3 and rebuilding it, with and
// without one lost data fragment per parity group.

#include <benchmark/benchmark.h>

#include <vector>

#include "protocol/byte_order.hpp"
#include "protocol/frame_assembler.hpp"

namespace {

using namespace vh::protocol;

constexpr std::size_t kFrameBytes = 120 * 1024;
constexpr std::uint8_t kGroup = 3;

EncodedVideoFrame bench_frame() {
    EncodedVideoFrame f;
    f.data.resize(kFrameBytes);
    for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = std::uint8_t(i * 131 + (i >> 9));
    f.frame_id = 1;
    f.timestamp_us = 1'700'000'000'000'000;
    f.width = 1920;
    f.height = 1080;
    f.codec = kCodecH264;
    return f;
}

void BM_FragmentFrame(benchmark::State& state) {
    const auto frame = bench_frame();
    for (auto _ : state) {
        auto packets = fragment_video_frame(frame, kGroup);
        benchmark::DoNotOptimize(packets.value().data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_FragmentFrame);

// The packets of the frame with the loss pattern applied; each iteration
// stamps a new frame id into them so one assembler takes frame after frame,
// as on a live connection.
void reassemble(benchmark::State& state, bool lose_one_per_group) {
    const auto frame = bench_frame();
    auto packets = fragment_video_frame(frame, kGroup).value();
    const std::size_t count = (kFrameBytes + kMaxFragmentData - 1) / kMaxFragmentData;
    std::vector<FragmentPacket> sent;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // Lose the middle member of every group.
        if (lose_one_per_group && i < count && i % kGroup == 1) continue;
        sent.push_back(packets[i]);
    }
    FrameAssembler assembler;
    const auto now = AssemblerClock::now();
    std::uint32_t frame_id = 1;
    std::size_t delivered = 0;
    for (auto _ : state) {
        for (auto& p : sent) store_u32(p.payload.data(), frame_id);
        for (const auto& p : sent) {
            auto out = assembler.push_packet(p.kind, frame.timestamp_us, p.payload, now);
            if (out) {
                benchmark::DoNotOptimize(out->data.data());
                ++delivered;
            }
        }
        ++frame_id;
    }
    if (delivered != std::size_t(state.iterations()))
        state.SkipWithError("a frame did not come back");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrameBytes);
    state.counters["repaired_per_frame"] =
        double(assembler.repaired_fragments()) / double(state.iterations());
}

void BM_ReassembleFrame(benchmark::State& state) {
    reassemble(state, false);
}
void BM_ReassembleFrameOneLossPerGroup(benchmark::State& state) {
    reassemble(state, true);
}
BENCHMARK(BM_ReassembleFrame);
BENCHMARK(BM_ReassembleFrameOneLossPerGroup);

// Both ends together: what one frame costs the host's fragmenter plus the
// viewer's assembler.
void round_trip(benchmark::State& state, bool lose_one_per_group) {
    auto frame = bench_frame();
    FrameAssembler assembler;
    const auto now = AssemblerClock::now();
    const std::size_t count = (kFrameBytes + kMaxFragmentData - 1) / kMaxFragmentData;
    for (auto _ : state) {
        auto packets = fragment_video_frame(frame, kGroup).value();
        for (std::size_t i = 0; i < packets.size(); ++i) {
            if (lose_one_per_group && i < count && i % kGroup == 1) continue;
            auto out =
                assembler.push_packet(packets[i].kind, frame.timestamp_us, packets[i].payload, now);
            if (out) benchmark::DoNotOptimize(out->data.data());
        }
        ++frame.frame_id;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrameBytes);
}

void BM_FragmentAndReassemble(benchmark::State& state) {
    round_trip(state, false);
}
void BM_FragmentAndReassembleOneLossPerGroup(benchmark::State& state) {
    round_trip(state, true);
}
BENCHMARK(BM_FragmentAndReassemble);
BENCHMARK(BM_FragmentAndReassembleOneLossPerGroup);

}  // namespace
