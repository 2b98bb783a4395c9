#pragma once
// Where the host can be reached: its LAN and VPN addresses, the one STUN
// exchange (RFC 5389 Binding), and socket settings for streaming.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/net_ifaddrs.hpp"
#include "platform/net_udp_tuning.hpp"

namespace vh::host {

// ---- addresses ----

struct LocalIpv4Lists {
    std::vector<std::string> lan;  // dotted addresses
    std::vector<std::string> vpn;  // "Radmin VPN · a.b.c.d", "Tailscale P2P · a.b.c.d"
};

// What address discovery asks of the system; tests give their own.
struct AddressSource {
    std::function<std::vector<platform::InterfaceIpv4>()> interfaces;
    std::function<std::optional<platform::Ipv4Octets>(const platform::Ipv4Octets&, uint16_t)>
        route_source;
};

AddressSource system_address_source();

// The public address the route probe connects to (nothing is sent): the
// setting VELLHARBOR_ROUTE_PROBE_ADDR, dotted IPv4, else 1.1.1.1.
platform::Ipv4Octets route_probe_address();

// LAN and VPN addresses in the order found, no duplicates; the LAN list is
// never empty (127.0.0.1 when nothing else is found).
LocalIpv4Lists get_local_and_vpn_ipv4s();
LocalIpv4Lists get_local_and_vpn_ipv4s(const AddressSource& source);

std::string dotted(const platform::Ipv4Octets& address);
std::optional<platform::Ipv4Octets> parse_dotted_ipv4(const std::string& text);

// ---- sockets ----

// 4 MiB receive and send buffers, no ICMP errors on receive; returns what the
// kernel granted. `native_socket` is the socket's file descriptor.
platform::UdpBufferSizes tune_udp_socket_buffers(int native_socket);

// ---- STUN ----

inline constexpr size_t kStunRequestBytes = 20;
inline constexpr size_t kStunTransactionIdBytes = 12;
// Ids of this many most recent requests count as outstanding; the keep-alive,
// hole-punch and client senders each build at most a few between answers.
inline constexpr size_t kOutstandingStunTransactions = 64;

struct Ipv4SocketAddress {
    platform::Ipv4Octets address{};
    uint16_t port = 0;
    std::string to_string() const;  // "a.b.c.d:port"
    bool operator==(const Ipv4SocketAddress&) const = default;
};

// A Binding Request with a fresh random transaction id, which is recorded as
// outstanding. Safe on any thread.
std::array<uint8_t, kStunRequestBytes> build_stun_binding_request();

// The XOR-MAPPED-ADDRESS (IPv4) of a Binding Success Response that answers an
// outstanding request; none for anything else. Safe on any thread and on any
// bytes.
std::optional<Ipv4SocketAddress> parse_stun_xor_mapped_address(std::span<const uint8_t> datagram);

}  // namespace vh::host
