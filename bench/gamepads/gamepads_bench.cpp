// Costs of the pads: the poller's loop with no pads and with four
// raw HID pads reporting at 250 Hz (CPU time per second of running), and the
// report parsers (time per report).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

#include "gamepads/hid_descriptor.hpp"
#include "gamepads/hid_report_parsers.hpp"
#include "gamepads/hid_test_descriptors.hpp"
#include "gamepads/pad_poller.hpp"
#include "gamepads/temp_dir.hpp"

namespace vh::gamepads {
namespace {

using namespace std::chrono;

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A pad that sends a fresh 64-byte report every 4 ms.
class StreamingPad final : public platform::HidDevice {
  public:
    int read(std::span<uint8_t> buffer, int) override {
        std::this_thread::sleep_for(milliseconds(4));
        const size_t n = std::min<size_t>(64, buffer.size());
        std::fill_n(buffer.begin(), n, 0);
        buffer[0] = 0x01;
        buffer[1] = static_cast<uint8_t>(counter_++);
        buffer[2] = buffer[3] = buffer[4] = 128;
        buffer[5] = 0x08;
        return static_cast<int>(n);
    }
    bool write(std::span<const uint8_t>) override { return true; }
    bool get_feature_report(std::span<uint8_t>) override { return true; }

  private:
    uint8_t counter_ = 0;
};

void run_poller(benchmark::State& state, int pads, bool library) {
    testing::TempDir dir;
    PollerOptions o;
    const auto path = dir.path() / "controller_profiles.json";
    o.profile_path = [path] { return path; };
    o.mapping_db = [] { return MappingDb{}; };
    o.use_game_controller_library = library;
    o.scan = [pads] {
        HidScanResult r;
        for (int i = 0; i < pads; ++i) {
            r.pads.push_back({"/fake/hidraw" + std::to_string(i), "Sony PS4 DualShock 4 Controller",
                              0x054C, 0x09CC, false, 1});
        }
        return r;
    };
    o.hid_io.open = [](const std::string&) { return std::make_unique<StreamingPad>(); };
    o.hid_io.descriptor = [](const std::string&) { return std::optional<std::vector<uint8_t>>(); };
    o.hid_io.sleep = [](milliseconds ms) { std::this_thread::sleep_for(ms); };
    auto poller = UniversalGamepadPoller::start(o);
    std::this_thread::sleep_for(milliseconds(200));  // let it settle
    double cpu = 0, wall = 0;
    uint64_t cycles = 0;
    for (auto _ : state) {
        const double c0 = process_cpu_seconds();
        const auto t0 = steady_clock::now();
        const uint64_t n0 = poller->cycles();
        std::this_thread::sleep_for(seconds(2));
        cpu += process_cpu_seconds() - c0;
        wall += duration<double>(steady_clock::now() - t0).count();
        cycles += poller->cycles() - n0;
    }
    const size_t rows = poller->snapshot().size();
    poller->stop_and_wait();
    state.counters["cpu_ms_per_s"] = cpu / wall * 1000.0;
    state.counters["cycles_per_s"] = static_cast<double>(cycles) / wall;
    state.counters["rows"] = static_cast<double>(rows);
}

// With SDL's game-controller library running (and no controller attached).
void BM_PollerNoPads(benchmark::State& state) {
    run_poller(state, 0, true);
}
void BM_PollerNoPadsNoLibrary(benchmark::State& state) {
    run_poller(state, 0, false);
}
// Four raw HID pads and their four reader threads, SDL off.
void BM_PollerFourPads(benchmark::State& state) {
    run_poller(state, 4, false);
}
BENCHMARK(BM_PollerNoPads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PollerNoPadsNoLibrary)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PollerFourPads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<uint8_t> ds4_full_report() {
    std::vector<uint8_t> r(78, 0);
    r[0] = 0x11;
    r[3] = 17;
    r[7] = 0x28;
    r[32] = 0x05;
    return r;
}

void BM_ParseDs4(benchmark::State& state) {
    const auto r = ds4_full_report();
    for (auto _ : state) benchmark::DoNotOptimize(parse_ds4_hid_report(r, true));
}
BENCHMARK(BM_ParseDs4);

void BM_ParseDualSense(benchmark::State& state) {
    std::vector<uint8_t> r(78, 0);
    r[0] = 0x31;
    r[9] = 0x28;
    for (auto _ : state) benchmark::DoNotOptimize(parse_dualsense_hid_report_ex(r, true, 0));
}
BENCHMARK(BM_ParseDualSense);

void BM_ParseSwitchPro(benchmark::State& state) {
    std::vector<uint8_t> r(49, 0);
    r[0] = 0x30;
    r[6] = 0x00;
    r[7] = 0x08;
    r[8] = 0x80;
    for (auto _ : state) benchmark::DoNotOptimize(parse_switch_pro_hid_report(r));
}
BENCHMARK(BM_ParseSwitchPro);

void BM_ParseGeneric(benchmark::State& state) {
    const HidGenericPad pad = make_generic_pad(
        *parse_hid_report_descriptor(testing::kDragonRiseDescriptor).gamepad_layout());
    const std::vector<uint8_t> r = {0x80, 0x10, 0xFF, 0x00, 0x40, 0x21, 0x08, 0x00};
    for (auto _ : state) benchmark::DoNotOptimize(parse_generic_hid_report(r, &pad));
}
BENCHMARK(BM_ParseGeneric);

// A crafted descriptor with 2,000 empty value fields before the pad's own: a
// report should cost what a plain pad's does.
void BM_ParseGenericManyEmptyFields(benchmark::State& state) {
    const HidGenericPad pad = make_generic_pad(
        *parse_hid_report_descriptor(testing::many_empty_fields_descriptor()).gamepad_layout());
    const std::vector<uint8_t> r = {0x80, 0x80, 0x00, 0x80, 0x80, 0xFF, 0, 0, 0, 0x02, 0x05};
    for (auto _ : state) benchmark::DoNotOptimize(parse_generic_hid_report(r, &pad));
}
BENCHMARK(BM_ParseGenericManyEmptyFields);

void BM_ParseDescriptor(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_hid_report_descriptor(testing::kDualShock4Descriptor));
}
BENCHMARK(BM_ParseDescriptor);

}  // namespace
}  // namespace vh::gamepads
