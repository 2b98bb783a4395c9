#include "files/tcp_probe.hpp"

#include <string>

#include "platform/tcp_client.hpp"
#include "platform/udp_socket.hpp"

namespace vh::file_share {

bool probe_tcp_reachable(std::string_view ip, uint16_t port) {
    // "{ip}:{port}" must read as a numeric socket address.
    const auto address = platform::UdpAddress::parse(std::string(ip) + ":" + std::to_string(port));
    if (!address) return false;
    // Numeric text: the resolver answers without asking anyone.
    auto resolved = platform::resolve_tcp(address->ip_text(), port);
    if (!resolved || resolved->empty()) return false;
    auto connected = platform::connect_tcp(resolved->front(), kTcpProbeTimeout);
    return connected.ok();
}

}  // namespace vh::file_share
