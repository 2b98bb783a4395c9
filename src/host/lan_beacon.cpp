#include "host/lan_beacon.hpp"

#include <cstdlib>
#include <thread>

#include "util/paths.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace vh::host {
namespace {

constexpr std::chrono::milliseconds kStopCheckStep{100};

}  // namespace

LanBeaconCells lan_beacon_cells(const HostEngine& engine, const HostConfig& config) {
    LanBeaconCells cells;
    cells.stop = engine.stop;
    cells.pin = session_pin(config);
    cells.http_port = config.http_port;
    cells.udp_port = config.udp_port;
    cells.active_display = engine.active_display;
    cells.host_code = engine.host_code;
    return cells;
}

std::string beacon_host_name() {
    // Unlike the computer name elsewhere, a name set to nothing is announced
    // as nothing: the person who cleared it chose that.
    if (const char* set = std::getenv("COMPUTERNAME"); set != nullptr && is_valid_utf8(set)) {
        return set;
    }
    return paths::computer_name().value_or(kFallbackBeaconHostName);
}

DiscoveredHost beacon_record(const LanBeaconCells& cells, const std::string& hostname,
                             const std::string& first_lan_ip) {
    DiscoveredHost h;
    h.hostname = hostname;
    h.ip = first_lan_ip;
    h.http_port = cells.http_port;
    h.udp_port = cells.udp_port;
    cells.active_display->with([&](const capture::DisplayInfo& d) {
        h.gpu_name = d.gpu_name;
        h.width = d.width;
        h.height = d.height;
    });
    h.pin_required = !cells.pin.empty();
    h.vell_code = cells.host_code->copy();
    h.version = kBeaconVersion;
    h.last_seen_ms = 0;
    return h;
}

std::function<bool(const DiscoveredHost&)> own_beacon_matcher(Cell<std::string> host_code) {
    return [host_code = std::move(host_code)](const DiscoveredHost& heard) {
        return heard.vell_code == host_code->copy() && heard.hostname == beacon_host_name();
    };
}

void run_lan_beacon(LanBeaconCells cells, LanBeaconOptions options) {
    auto socket = platform::UdpSocket::bind(platform::UdpAddress::ipv4({0, 0, 0, 0}, 0));
    if (!socket) return;
    (void)(*socket)->set_broadcast(true);
    const std::string hostname = beacon_host_name();

    const auto steps = kBeaconInterval / kStopCheckStep;
    while (!cells.stop->load()) {
        const LocalIpv4Lists addresses = get_local_and_vpn_ipv4s();
        const std::string first_ip = addresses.lan.empty() ? "127.0.0.1" : addresses.lan.front();
        const std::string json = discovered_host_json(beacon_record(cells, hostname, first_ip));
        (void)(*socket)->send_to({reinterpret_cast<const uint8_t*>(json.data()), json.size()},
                                 options.target);
        for (int i = 0; i < steps && !cells.stop->load(); ++i) {
            std::this_thread::sleep_for(kStopCheckStep);
        }
    }
}

Result<std::thread> spawn_lan_beacon_thread(LanBeaconCells cells, LanBeaconOptions options) {
    return try_spawn_named_thread("vellharbor-lan-beacon",
                                  [cells = std::move(cells), options = std::move(options)] {
                                      run_lan_beacon(cells, options);
                                  });
}

}  // namespace vh::host
