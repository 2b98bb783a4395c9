#include "host/stun_hole_punch.hpp"

#include <algorithm>

#include "protocol/packet_kind.hpp"
#include "util/unicode.hpp"

namespace vh::host {
namespace {

constexpr std::string_view kMiddleDot = "\u00b7";
constexpr size_t kMaxDottedLength = 15;  // "255.255.255.255"

// The address of a list entry: a VPN label carries it after its last middle
// dot, a LAN entry is the address itself.
std::optional<platform::Ipv4Octets> entry_address(std::string_view entry) {
    if (const size_t dot = entry.rfind(kMiddleDot); dot != std::string_view::npos) {
        entry.remove_prefix(dot + kMiddleDot.size());
    }
    const std::string_view text = trim_white_space(entry);
    if (text.size() > kMaxDottedLength) return std::nullopt;
    return parse_dotted_ipv4(std::string(text));
}

bool contains(const std::vector<PeerAddress>& list, const PeerAddress& address) {
    return std::find(list.begin(), list.end(), address) != list.end();
}

}  // namespace

HolePunchCells hole_punch_cells(const HostEngine& engine, std::vector<HostPort> stun_servers) {
    return {engine.config,      engine.shared_socket, engine.stun_public_addr,
            engine.control_seq, engine.stop,          std::move(stun_servers)};
}

std::vector<PeerAddress> gather_host_p2p_candidates(const HolePunchCells& cells,
                                                    bool include_loopback,
                                                    const LocalIpv4Lists& addresses) {
    const uint16_t port = cells.config->with([](const HostConfig& c) { return c.udp_port; });
    std::vector<PeerAddress> out;
    if (include_loopback) out.push_back(PeerAddress::loopback_v4(port));

    const auto consider = [&](const std::string& entry) {
        const auto ip = entry_address(entry);
        if (!ip || (*ip)[0] == 127 || *ip == platform::Ipv4Octets{0, 0, 0, 0}) return;
        const PeerAddress candidate = PeerAddress::ipv4(*ip, port);
        if (contains(out, candidate) || out.size() >= kMaxP2pCandidates) return;
        out.push_back(candidate);
    };
    for (const std::string& entry : addresses.lan) consider(entry);
    for (const std::string& entry : addresses.vpn) consider(entry);

    if (const auto public_addr = cells.stun_public_addr->copy()) {
        if (out.size() < kMaxP2pCandidates && !contains(out, *public_addr)) {
            out.push_back(*public_addr);
        }
    }
    return out;
}

std::vector<PeerAddress> gather_host_p2p_candidates(const HostEngine& engine,
                                                    bool include_loopback) {
    return gather_host_p2p_candidates(hole_punch_cells(engine), include_loopback,
                                      get_local_and_vpn_ipv4s());
}

void send_udp_hole_punch_probes(const HolePunchCells& cells,
                                std::span<const PeerAddress> candidates) {
    // A handle of our own: the session's stop may drop the shared one while
    // these sends go on.
    const std::shared_ptr<platform::UdpSocket> socket = cells.shared_socket->copy();
    if (!socket) return;

    if (!cells.stun_public_addr->copy()) send_stun_binding_requests(*socket, cells.stun_servers);

    const auto cipher = protocol::SessionCipher::from_pin(
        cells.config->with([](const HostConfig& c) { return c.pin; }));
    const std::span<const uint8_t> payload{
        reinterpret_cast<const uint8_t*>(kPunchProbePayload.data()), kPunchProbePayload.size()};
    const auto probe =
        seal_with(cipher, *cells.control_seq, protocol::kind_value(protocol::PacketKind::Pong),
                  payload, cells.stop.get(), uint64_t{0});
    if (!probe) return;

    for (const PeerAddress& to : candidates.first(std::min(candidates.size(), kMaxP2pCandidates))) {
        if (to.port == 0) continue;
        (void)socket->send_to(*probe, to);
        (void)socket->send_to(*probe, to);
    }
}

void send_udp_hole_punch_probes(const HostEngine& engine, std::span<const PeerAddress> candidates) {
    send_udp_hole_punch_probes(hole_punch_cells(engine), candidates);
}

std::vector<PeerAddress> HostEngine::gather_host_p2p_candidates(bool include_loopback) const {
    return host::gather_host_p2p_candidates(*this, include_loopback);
}

void HostEngine::send_udp_hole_punch_probes(std::span<const PeerAddress> candidates) const {
    host::send_udp_hole_punch_probes(*this, candidates);
}

}  // namespace vh::host
