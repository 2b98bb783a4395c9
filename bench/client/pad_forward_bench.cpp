// The pad forwarder's cost per call, as the transports call it every 2 ms,
// with four local pads (SDL virtual pads read by the program's poller) that
// are all being forwarded: on most calls nothing is due, every 250 ms the
// four keep-alive records are; and the worst call, four records every time.
#include <benchmark/benchmark.h>

#include <thread>

#include "client/pad_forward.hpp"
#include "gamepads/pad_poller.hpp"
#include "reach/temp_dir.hpp"
#include "sdl_virtual_pads.hpp"

namespace vh::client {
namespace {

using namespace std::chrono;

void run_forwarder(benchmark::State& bench, milliseconds step, bool keyboard_pad, int pads) {
    testing::VirtualPadBus bus;
    if (!bus.ok()) {
        bench.SkipWithError(bus.error().c_str());
        return;
    }
    for (int i = 0; i < pads; ++i) {
        auto& pad = bus.attach();
        if (!pad.attached()) {
            bench.SkipWithError(bus.error().c_str());
            return;
        }
        pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
        pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 12000);
    }
    vh::test::TempDir dir;
    gamepads::PollerOptions o;
    const auto path = dir.path() / "controller_profiles.json";
    o.profile_path = [path] { return path; };
    o.mapping_db = [] { return gamepads::MappingDb{}; };
    o.scan = [] { return gamepads::HidScanResult{}; };
    auto poller = gamepads::UniversalGamepadPoller::start(o);
    const auto give_up = steady_clock::now() + seconds(10);
    while (poller->snapshot().size() < size_t(pads) && steady_clock::now() < give_up)
        std::this_thread::sleep_for(milliseconds(2));

    auto shared = make_viewer_shared().shared;
    if (keyboard_pad) {
        shared->kbm_mapper.with([](KbmPad& p) {
            p.mapper.enabled = true;
            p.mapper.set_key(0x20, true);
        });
    }
    PadForwardState state;
    auto now = ViewerClock::now();
    uint64_t records = 0;
    for (auto _ : bench) {
        now += step;
        auto out = poll_and_process_gamepads(*shared, poller.get(), state, now);
        records += out.size();
        benchmark::DoNotOptimize(out);
    }
    bench.counters["records_per_call"] =
        benchmark::Counter(double(records), benchmark::Counter::kAvgIterations);
    poller->stop_and_wait();
}

void BM_FourPadsEvery2ms(benchmark::State& s) {
    run_forwarder(s, milliseconds(2), false, 4);
}
void BM_FourPadsAllDueEachCall(benchmark::State& s) {
    run_forwarder(s, milliseconds(250), false, 4);
}
void BM_ThreePadsAndKeyboardPadEvery2ms(benchmark::State& s) {
    run_forwarder(s, milliseconds(2), true, 3);
}
void BM_NoPadsEvery2ms(benchmark::State& s) {
    run_forwarder(s, milliseconds(2), false, 0);
}
BENCHMARK(BM_FourPadsEvery2ms);
BENCHMARK(BM_FourPadsAllDueEachCall);
BENCHMARK(BM_ThreePadsAndKeyboardPadEvery2ms);
BENCHMARK(BM_NoPadsEvery2ms);

}  // namespace
}  // namespace vh::client
