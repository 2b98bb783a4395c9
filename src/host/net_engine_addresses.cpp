#include <algorithm>
#include <cstdlib>

#include "host/net_engine.hpp"

namespace vh::host {
namespace {

const platform::Ipv4Octets kFallbackProbeAddress{1, 1, 1, 1};
const platform::Ipv4Octets kHomeRouterAddress{192, 168, 1, 1};
constexpr uint16_t kProbePort = 80;

void append_once(std::vector<std::string>& list, std::string entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

}  // namespace

std::string dotted(const platform::Ipv4Octets& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

std::optional<platform::Ipv4Octets> parse_dotted_ipv4(const std::string& text) {
    platform::Ipv4Octets out{};
    size_t at = 0;
    for (size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        size_t digits = 0;
        unsigned value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + unsigned(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        out[part] = static_cast<uint8_t>(value);
    }
    if (at != text.size()) return std::nullopt;
    return out;
}

platform::Ipv4Octets route_probe_address() {
    if (const char* setting = std::getenv("VELLHARBOR_ROUTE_PROBE_ADDR")) {
        if (auto parsed = parse_dotted_ipv4(setting)) return *parsed;
    }
    return kFallbackProbeAddress;
}

AddressSource system_address_source() {
    return {platform::list_interface_ipv4s, platform::route_source_ipv4};
}

LocalIpv4Lists get_local_and_vpn_ipv4s() {
    return get_local_and_vpn_ipv4s(system_address_source());
}

LocalIpv4Lists get_local_and_vpn_ipv4s(const AddressSource& source) {
    LocalIpv4Lists lists;
    if (source.interfaces) {
        for (const platform::InterfaceIpv4& entry : source.interfaces()) {
            if (!entry.up) continue;
            const auto& a = entry.address;
            if (a[0] == 127) continue;                 // loopback
            if (a[0] == 169 && a[1] == 254) continue;  // link-local
            if (a[0] == 26) {
                append_once(lists.vpn, "Radmin VPN \u00b7 " + dotted(a));
            } else if (a[0] == 100 && a[1] >= 64 && a[1] <= 127) {
                append_once(lists.vpn, "Tailscale P2P \u00b7 " + dotted(a));
            } else {
                append_once(lists.lan, dotted(a));
            }
        }
    }
    if (lists.lan.empty() && source.route_source) {
        for (const auto& target : {route_probe_address(), kHomeRouterAddress}) {
            const auto local = source.route_source(target, kProbePort);
            if (local && (*local)[0] != 127) {
                lists.lan.push_back(dotted(*local));
                break;
            }
        }
    }
    if (lists.lan.empty()) lists.lan.push_back("127.0.0.1");
    return lists;
}

platform::UdpBufferSizes tune_udp_socket_buffers(int native_socket) {
    return platform::tune_udp_socket_buffers(native_socket);
}

}  // namespace vh::host
