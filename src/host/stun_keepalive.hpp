#pragma once
// The session thread "vellharbor-stun-keepalive": a STUN Binding Request from
// the session socket at once and then every 25 s. The requests keep the NAT
// mapping of the session socket open; the UDP receive loop reads the answers
// and stores the host's public address. At its start the thread also puts the
// host's LAN and VPN addresses into the telemetry.
//
// Lifecycle: the first thread the hosting start starts; a failure to start it
// is ignored (the session runs without it). It ends within 100 ms of the
// session's stop flag being set, and the stop joins it. It drops its socket
// handle when it ends.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "host/host_engine.hpp"
#include "host/stun_servers.hpp"

namespace vh::host {

inline constexpr std::chrono::milliseconds kKeepAliveTick{100};
// A request on every 250th tick: every 25 s.
inline constexpr uint64_t kKeepAliveTicksPerRequest = 250;

struct StunKeepAliveCells {
    Cell<HostTelemetry> telemetry;
    SharedAtomic<bool> stop;
    // The thread's handle on the session socket; null when the start could not
    // give it one (then the thread only waits for the stop).
    std::shared_ptr<platform::UdpSocket> socket;
    std::vector<HostPort> stun_servers;
};
StunKeepAliveCells stun_keepalive_cells(
    const HostEngine& engine, std::shared_ptr<platform::UdpSocket> socket,
    std::vector<HostPort> stun_servers = configured_stun_servers());

// The thread's view of time and of the machine; tests run the ticks on a
// simulated clock.
struct StunKeepAliveHooks {
    std::function<void(std::chrono::milliseconds)> sleep_for = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
    std::function<LocalIpv4Lists()> list_addresses = [] { return get_local_and_vpn_ipv4s(); };
};

// Runs until `stop` is set.
void run_stun_keepalive(StunKeepAliveCells cells, StunKeepAliveHooks hooks = {});
Result<std::thread> spawn_stun_keepalive_thread(StunKeepAliveCells cells);

}  // namespace vh::host
