#include "host/stun_keepalive.hpp"

#include "util/thread.hpp"

namespace vh::host {

StunKeepAliveCells stun_keepalive_cells(const HostEngine& engine,
                                        std::shared_ptr<platform::UdpSocket> socket,
                                        std::vector<HostPort> stun_servers) {
    return {engine.telemetry, engine.stop, std::move(socket), std::move(stun_servers)};
}

void run_stun_keepalive(StunKeepAliveCells cells, StunKeepAliveHooks hooks) {
    LocalIpv4Lists addresses = hooks.list_addresses();
    cells.telemetry->with([&](HostTelemetry& t) {
        t.local_ips = std::move(addresses.lan);
        t.vpn_ips = std::move(addresses.vpn);
    });
    for (uint64_t tick = 0; !cells.stop->load(); ++tick) {
        if (cells.socket && tick % kKeepAliveTicksPerRequest == 0) {
            send_stun_binding_requests(*cells.socket, cells.stun_servers);
        }
        hooks.sleep_for(kKeepAliveTick);
    }
}

Result<std::thread> spawn_stun_keepalive_thread(StunKeepAliveCells cells) {
    return try_spawn_named_thread(
        "vellharbor-stun-keepalive",
        [cells = std::move(cells)]() mutable { run_stun_keepalive(std::move(cells)); });
}

}  // namespace vh::host
