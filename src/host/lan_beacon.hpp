#pragma once
// The session thread "vellharbor-lan-beacon": while hosting, announces the
// host to the local network every 2 s, so the discovery listeners of other
// machines (lan_discovery.hpp) can list it without anyone typing an address.
//
// Lifecycle: started by the hosting start after the UDP receive loop; a
// failure to start it fails the start ("Failed spawning beacon thread: {}").
// It ends within 100 ms of the session's stop flag being set, and the stop
// joins it. When it cannot bind a socket it ends at once and the session goes
// on without beacons.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/host_engine.hpp"
#include "host/lan_discovered_host.hpp"

namespace vh::host {

inline constexpr std::chrono::seconds kBeaconInterval{2};

// What the beacon is handed: the session's settings as copies, the engine's
// cells it reads each round.
struct LanBeaconCells {
    SharedAtomic<bool> stop;
    std::string pin;  // the session PIN as the session uses it (blank = none)
    uint16_t http_port = 0;
    uint16_t udp_port = 0;
    Cell<capture::DisplayInfo> active_display;
    Cell<std::string> host_code;
};
// `config` is the configuration the session starts with.
LanBeaconCells lan_beacon_cells(const HostEngine& engine, const HostConfig& config);

struct LanBeaconOptions {
    // Where beacons go. The loopback-only test namespace has no broadcast
    // route, so tests aim at a loopback port instead.
    platform::UdpAddress target =
        platform::UdpAddress::ipv4({255, 255, 255, 255}, kLanDiscoveryPort);
};

// $COMPUTERNAME when set and valid UTF-8 (an empty value stays empty), else
// the machine's host name, else "VellHarbor-PC".
std::string beacon_host_name();

// One round's announcement. `first_lan_ip` is the first LAN address of the
// host (127.0.0.1 when it has none).
DiscoveredHost beacon_record(const LanBeaconCells& cells, const std::string& hostname,
                             const std::string& first_lan_ip);

// Recognises this host's own beacon among those heard, by what it announces
// (its name and its host code, read live from `host_code`) rather than by
// the address it came from, which on a machine with several interfaces or
// behind loopback says little.
std::function<bool(const DiscoveredHost&)> own_beacon_matcher(Cell<std::string> host_code);

// Runs until `stop` is set.
void run_lan_beacon(LanBeaconCells cells, LanBeaconOptions options = {});
Result<std::thread> spawn_lan_beacon_thread(LanBeaconCells cells, LanBeaconOptions options = {});

}  // namespace vh::host
