#pragma once
// The machine's IPv4 interface addresses and the local address the routing
// table would pick for a destination.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vh::platform {

using Ipv4Octets = std::array<uint8_t, 4>;

struct InterfaceIpv4 {
    std::string interface_name;
    bool up = false;  // administratively up and running
    Ipv4Octets address{};
};

// Every IPv4 address of every interface, in the order the kernel lists them.
std::vector<InterfaceIpv4> list_interface_ipv4s();

// The local IPv4 address a UDP socket connected to `target:port` gets. The
// connect sends nothing; it only asks the routing table. None when there is
// no route or any step fails.
std::optional<Ipv4Octets> route_source_ipv4(const Ipv4Octets& target, uint16_t port);

}  // namespace vh::platform
