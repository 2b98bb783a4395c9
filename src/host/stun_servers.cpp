#include "host/stun_servers.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "host/net_engine.hpp"

namespace vh::host {

std::vector<HostPort> configured_stun_servers() {
    const PublicEndpoints& endpoints = public_endpoints();
    return {endpoints.stun_server_1, endpoints.stun_server_2};
}

std::optional<platform::UdpAddress> resolve_stun_server(const HostPort& server) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the session socket is IPv4
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(server.host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in in{};
        std::memcpy(&in, a->ai_addr, sizeof in);
        std::array<uint8_t, 4> octets{};
        std::memcpy(octets.data(), &in.sin_addr.s_addr, 4);  // network order is a.b.c.d
        return platform::UdpAddress::ipv4(octets, server.port);
    }
    return std::nullopt;
}

void send_stun_binding_requests(platform::UdpSocket& socket, const std::vector<HostPort>& servers) {
    const auto request = build_stun_binding_request();
    for (const HostPort& server : servers) {
        if (const auto to = resolve_stun_server(server)) (void)socket.send_to(request, *to);
    }
}

}  // namespace vh::host
