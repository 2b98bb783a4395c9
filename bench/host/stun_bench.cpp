// The host's receive loop offers every datagram to the STUN reader, so the
// common case is a video-sized packet that is not STUN at all.

#include <benchmark/benchmark.h>

#include <vector>

#include "host/net_engine.hpp"

namespace {

void BM_StunReaderRejectsMediaPacket(benchmark::State& state) {
    std::vector<uint8_t> packet(1166, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(vh::host::parse_stun_xor_mapped_address(packet));
}
BENCHMARK(BM_StunReaderRejectsMediaPacket);

void BM_StunReaderAcceptsAnswer(benchmark::State& state) {
    const auto request = vh::host::build_stun_binding_request();
    std::vector<uint8_t> answer(32);
    answer[0] = answer[1] = 0x01;
    answer[3] = 12;
    std::copy(request.begin() + 4, request.end(), answer.begin() + 4);
    const uint8_t attribute[12] = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01,
                                   0x07, 0x52, 0x5E, 0x12, 0xA4, 0x43};
    std::copy(std::begin(attribute), std::end(attribute), answer.begin() + 20);
    for (auto _ : state) benchmark::DoNotOptimize(vh::host::parse_stun_xor_mapped_address(answer));
}
BENCHMARK(BM_StunReaderAcceptsAnswer);

}  // namespace
