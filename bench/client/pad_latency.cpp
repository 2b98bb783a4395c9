// From a pad change to its pad-state datagram at the host: an SDL virtual pad
// read by the program's poller, the viewer's network thread on the direct UDP
// transport calling the forwarder every 2 ms, and a scripted host that notes
// when each kind 4 datagram arrives. The pad's south button is toggled at
// random moments, so the poller's and the transport's 2 ms cycles are met at
// every phase. Prints the spread of the delays. Run it in the loopback-only
// test environment:
//   pad_latency [changes]
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "client/net_thread.hpp"
#include "client/transport_context.hpp"
#include "gamepads/gamepad_state.hpp"
#include "gamepads/pad_poller.hpp"
#include "protocol/packet_kind.hpp"
#include "reach/temp_dir.hpp"
#include "scripted_udp_host.hpp"
#include "sdl_virtual_pads.hpp"

namespace {

using namespace vh;
using namespace std::chrono;
using Clock = steady_clock;
using protocol::kind_value;
using protocol::PacketKind;

// The scripted host's side: the newest pad record's buttons and when it came.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t buttons = 0xFFFFFFFF;
    Clock::time_point at;
    uint64_t records = 0;
};

void print_spread(const char* what, std::vector<double> ms, int lost) {
    if (ms.empty()) {
        std::printf("%s: nothing arrived\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))];
    };
    double sum = 0;
    for (double d : ms) sum += d;
    std::printf("%s, %zu changes (%d never arrived)\n", what, ms.size(), lost);
    std::printf("  min %.2f  median %.2f  mean %.2f  p90 %.2f  p99 %.2f  max %.2f ms\n", ms.front(),
                at(0.5), sum / double(ms.size()), at(0.9), at(0.99), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
    testing::VirtualPadBus bus;
    if (!bus.ok()) {
        std::fprintf(stderr, "%s\n", bus.error().c_str());
        return 1;
    }
    auto& pad = bus.attach();
    if (!pad.attached()) {
        std::fprintf(stderr, "%s\n", bus.error().c_str());
        return 1;
    }
    vh::test::TempDir dir;
    gamepads::PollerOptions o;
    const auto profile = dir.path() / "controller_profiles.json";
    o.profile_path = [profile] { return profile; };
    o.mapping_db = [] { return gamepads::MappingDb{}; };
    o.scan = [] { return gamepads::HidScanResult{}; };
    auto poller = gamepads::UniversalGamepadPoller::start(o);

    // The poller's part alone: how soon its snapshot shows a change (read
    // every 100 us, which costs the poller nothing).
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause_us(3000, 9000);
    std::vector<double> snapshot_ms;
    bool down = false;
    std::this_thread::sleep_for(milliseconds(100));
    for (int i = 0; i < changes; ++i) {
        std::this_thread::sleep_for(microseconds(pause_us(random)));
        down = !down;
        const uint32_t want = down ? gamepads::button::south : 0;
        const auto changed_at = Clock::now();
        pad.set_button(SDL_CONTROLLER_BUTTON_A, down);
        const auto give_up = changed_at + seconds(2);
        for (;;) {
            const auto rows = poller->snapshot();
            if (!rows.empty() && rows[0].state.buttons == want) break;
            if (Clock::now() > give_up) break;
            std::this_thread::sleep_for(microseconds(100));
        }
        snapshot_ms.push_back(duration<double, std::milli>(Clock::now() - changed_at).count());
    }

    testing::ScriptedUdpHost host("bench");
    Arrivals arrivals;
    host.on_packet([&](const testing::UdpSeen& s) {
        if (s.kind == kind_value(PacketKind::Hello)) {
            const std::string ok = "OK";
            host.send(kind_value(PacketKind::HelloOk),
                      {reinterpret_cast<const uint8_t*>(ok.data()), ok.size()});
        }
        // Pings are answered as a host does, so the viewer never finds the host silent
        // and starts over in the middle of the measurement.
        if (s.kind == kind_value(PacketKind::Ping))
            host.send(kind_value(PacketKind::Pong), s.payload, s.from, s.timestamp_us);
        if (s.kind != kind_value(PacketKind::PadState)) return;
        const auto record = gamepads::decode_pad_wire(s.payload);
        if (!record) return;
        std::lock_guard lock(arrivals.mutex);
        if (record->buttons != arrivals.buttons) arrivals.at = s.at;
        arrivals.buttons = record->buttons;
        ++arrivals.records;
        arrivals.changed.notify_all();
    });

    auto [shared, channels] = client::make_viewer_shared();
    client::TransportDeps deps = client::default_transport_deps();
    deps.local_addresses = [] { return host::LocalIpv4Lists{{"192.0.2.10"}, {}}; };
    deps.stun_servers = [] { return std::vector<HostPort>{}; };
    client::TransportContext ctx{shared,
                                 poller,
                                 std::make_unique<client::AudioPlayback>(),
                                 std::make_shared<std::atomic<bool>>(false),
                                 std::move(channels),
                                 std::move(deps)};
    // The web port is never reached: the host answers the hello.
    client::ConnectTarget target{client::DirectTarget{"127.0.0.1", 9, host.port(), "bench"}};
    std::thread net([target = std::move(target), ctx = std::move(ctx)]() mutable {
        client::run_native_net(std::move(target), std::move(ctx));
    });

    std::vector<double> delays_ms;
    int lost = 0;
    std::this_thread::sleep_for(milliseconds(300));
    const auto started = Clock::now();
    const uint64_t cycles_before = poller->cycles();
    for (int i = 0; i < changes; ++i) {
        std::this_thread::sleep_for(microseconds(pause_us(random)));
        down = !down;
        const uint32_t want = down ? gamepads::button::south : 0;
        const auto changed_at = Clock::now();
        pad.set_button(SDL_CONTROLLER_BUTTON_A, down);
        std::unique_lock lock(arrivals.mutex);
        if (!arrivals.changed.wait_for(lock, seconds(2),
                                       [&] { return arrivals.buttons == want; })) {
            ++lost;
            continue;
        }
        delays_ms.push_back(duration<double, std::milli>(arrivals.at - changed_at).count());
    }
    shared->stop = true;
    net.join();

    const double cycle_ms = duration<double, std::milli>(Clock::now() - started).count() /
                            double(poller->cycles() - cycles_before);
    poller->stop_and_wait();
    print_spread("pad change -> the poller's snapshot", snapshot_ms, 0);
    print_spread("pad change -> kind 4 datagram at the host", delays_ms, lost);
    std::printf("  poller cycle %.2f ms on average\n", cycle_ms);
    if (delays_ms.empty()) return 1;
    return 0;
}
