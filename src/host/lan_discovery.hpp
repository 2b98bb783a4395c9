#pragma once
// The LAN discovery listener "vellharbor-lan-discover": one per server-mode
// process, for the life of the process. It hears the beacons of the hosts on
// the local network and keeps the shared list of those heard in the last 10 s,
// which the web server shows and the updater reads its LAN peers from.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/lan_discovered_host.hpp"
#include "platform/udp_socket.hpp"
#include "util/locked.hpp"

namespace vh::host {

// A host is gone once its last beacon is this old (about five missed beacons).
inline constexpr std::chrono::seconds kDiscoveredHostLifetime{10};
// Beacons come from anyone on the LAN: the list keeps at most this many hosts
// (a real LAN has a handful), dropping the one heard longest ago.
inline constexpr std::size_t kMaxDiscoveredHosts = 256;
// The list is rebuilt at least this often, so ages and expiry stay current
// while nothing arrives.
inline constexpr std::chrono::milliseconds kDiscoveryReceiveTimeout{500};

// The listener's own table: one entry per "{ip}:{http_port}", on a clock the
// caller gives, so expiry can be checked at exact instants.
class LanDiscoveryTable {
  public:
    using Instant = std::chrono::steady_clock::time_point;

    // A beacon from `sender`: listed under the sender's address as seen here,
    // not the address the beacon claims, replacing the entry of the same key;
    // a new key in a full table takes the place of the entry heard longest ago.
    void heard(DiscoveredHost host, const platform::UdpAddress& sender, Instant now);
    // Drops entries 10 whole seconds old or older and returns the rest, each
    // with its age in whole milliseconds (0 if the clock ran backwards).
    std::vector<DiscoveredHost> refresh(Instant now);

  private:
    struct Entry {
        DiscoveredHost host;
        Instant last_beacon;
    };
    std::map<std::string, Entry> entries_;
};

struct LanDiscoveryOptions {
    uint16_t port = kLanDiscoveryPort;
    std::function<std::chrono::steady_clock::time_point()> clock = [] {
        return std::chrono::steady_clock::now();
    };
    // Null: the listener runs until the process ends, as in the server modes.
    // Tests set one to end their listener.
    std::shared_ptr<std::atomic<bool>> stop;
    // True for a beacon this machine sent itself, which is left out of the
    // list: nobody connects to the host they are sitting at. Empty: every
    // beacon is listed.
    std::function<bool(const DiscoveredHost&)> is_own_beacon;
};

// Creates the empty list and starts "vellharbor-lan-discover" on it; the
// thread is detached and never joined. The port is shared with other
// listeners of this machine (a second server-mode process), each hearing
// every broadcast beacon. When the thread cannot start, or the port cannot be
// had, the list stays empty for the life of the process; nothing is reported.
DiscoveredHostList spawn_lan_discovery_listener();
DiscoveredHostList spawn_lan_discovery_listener(LanDiscoveryOptions options);

}  // namespace vh::host
