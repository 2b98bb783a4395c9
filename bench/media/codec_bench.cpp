#include <benchmark/benchmark.h>

#include <random>

#include "media/codec_nv12.hpp"

namespace {

std::vector<uint8_t> random_bgra(uint32_t w, uint32_t h) {
    std::mt19937 rng(7);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (auto& b : px) b = uint8_t(rng());
    return px;
}

void BM_Nv12Direct1080pScalar(benchmark::State& state) {
    const auto px = random_bgra(1920, 1080);
    std::vector<uint8_t> out(1920 * 1080 * 3 / 2);
    for (auto _ : state) {
        vh::codec::reference::bgra_to_nv12_direct(px.data(), 1920, 1080, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Nv12Direct1080pScalar)->Unit(benchmark::kMillisecond);

void BM_Nv12Direct1080pVector(benchmark::State& state) {
    const auto px = random_bgra(1920, 1080);
    std::vector<uint8_t> out;
    vh::codec::Nv12ScaleScratch scratch;
    for (auto _ : state) {
        vh::codec::convert_bgra_to_nv12(px, 1920, 1080, 1920, 1080, out, scratch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(vh::codec::nv12_kernel_name());
}
BENCHMARK(BM_Nv12Direct1080pVector)->Unit(benchmark::kMillisecond);

}  // namespace
