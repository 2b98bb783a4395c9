#include "host/lan_discovery.hpp"

#include <thread>

#include "util/thread.hpp"

namespace vh::host {
namespace {

void run_lan_discovery(const DiscoveredHostList& list, const LanDiscoveryOptions& options) {
    // Shared: a second instance on this machine hears the LAN's beacons too.
    auto socket =
        platform::UdpSocket::bind_shared(platform::UdpAddress::ipv4({0, 0, 0, 0}, options.port));
    if (!socket) return;
    (void)(*socket)->set_receive_timeout(kDiscoveryReceiveTimeout);

    LanDiscoveryTable table;
    std::vector<uint8_t> buffer(kMaxBeaconBytes);
    while (!(options.stop && options.stop->load())) {
        const auto got = (*socket)->receive(buffer);
        // A longer datagram arrives cut short (its length tells): no beacon.
        if (got.kind == platform::UdpReceive::Kind::data && got.bytes <= buffer.size()) {
            const std::string_view text(reinterpret_cast<const char*>(buffer.data()), got.bytes);
            auto host = parse_discovered_host(text);
            if (host && !(options.is_own_beacon && options.is_own_beacon(*host))) {
                table.heard(std::move(*host), got.from, options.clock());
            }
        }
        list->set(table.refresh(options.clock()));
    }
}

}  // namespace

void LanDiscoveryTable::heard(DiscoveredHost host, const platform::UdpAddress& sender,
                              Instant now) {
    host.ip = sender.ip_text();
    std::string key = host.ip + ":" + std::to_string(host.http_port);
    if (entries_.size() >= kMaxDiscoveredHosts && !entries_.contains(key)) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.last_beacon < oldest->second.last_beacon) oldest = it;
        entries_.erase(oldest);
    }
    entries_.insert_or_assign(std::move(key), Entry{std::move(host), now});
}

std::vector<DiscoveredHost> LanDiscoveryTable::refresh(Instant now) {
    using std::chrono::duration_cast;
    std::vector<DiscoveredHost> list;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto age = now >= it->second.last_beacon ? now - it->second.last_beacon
                                                       : Instant::duration::zero();
        if (duration_cast<std::chrono::seconds>(age) >= kDiscoveredHostLifetime) {
            it = entries_.erase(it);
            continue;
        }
        DiscoveredHost host = it->second.host;
        host.last_seen_ms =
            static_cast<uint64_t>(duration_cast<std::chrono::milliseconds>(age).count());
        list.push_back(std::move(host));
        ++it;
    }
    return list;
}

DiscoveredHostList spawn_lan_discovery_listener() {
    return spawn_lan_discovery_listener(LanDiscoveryOptions{});
}

DiscoveredHostList spawn_lan_discovery_listener(LanDiscoveryOptions options) {
    auto list = std::make_shared<Locked<std::vector<DiscoveredHost>>>();
    auto thread = try_spawn_named_thread(
        "vellharbor-lan-discover",
        [list, options = std::move(options)] { run_lan_discovery(list, options); });
    if (thread) thread->detach();
    return list;
}

}  // namespace vh::host
