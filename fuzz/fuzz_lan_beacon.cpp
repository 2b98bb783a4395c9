// A LAN beacon as the discovery listener reads it, from anyone on the local
// network. The first 7 bytes name the sender (v4 address, port, one byte for
// the clock), the rest is the datagram. Invariants: a beacon that reads writes
// back to JSON that reads as the same host, and the listener's table lists
// it under the sender's own address.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/lan_discovery.hpp"

using namespace vh::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    const auto sender = vh::platform::UdpAddress::ipv4(
        {data[0], data[1], data[2], data[3]}, static_cast<uint16_t>(data[4] << 8 | data[5]));
    const auto later = std::chrono::milliseconds(data[6] * 100);
    const std::string_view datagram(reinterpret_cast<const char*>(data + 7), size - 7);
    if (datagram.size() > kMaxBeaconBytes) return 0;

    auto host = parse_discovered_host(datagram);
    if (!host) return 0;
    auto again = parse_discovered_host(discovered_host_json(*host));
    if (!again || !(*again == *host)) std::abort();

    LanDiscoveryTable table;
    const LanDiscoveryTable::Instant start{};
    table.heard(*host, sender, start);
    const auto list = table.refresh(start + later);
    const bool expired = later >= kDiscoveredHostLifetime;
    if (list.size() != (expired ? 0u : 1u)) std::abort();
    if (!expired && (list[0].ip != sender.ip_text() || list[0].http_port != host->http_port))
        std::abort();
    return 0;
}
