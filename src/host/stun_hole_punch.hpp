#pragma once
// The host's half of a web viewer's peer-to-peer upgrade: the viewer's web
// session hands over the viewer's candidate addresses; the host sends sealed
// punch probes to each, so that its own NAT opens a path toward the viewer,
// and answers with its own candidates.
//
// The web server's viewer session calls send_udp_hole_punch_probes with the
// viewer's candidates and then gather_host_p2p_candidates (include_loopback
// exactly when one of the viewer's candidates is a loopback address), and
// sends the result back to the viewer. Both may run at any time on any
// thread; outside a session the probes are simply not sent.

#include <memory>
#include <span>
#include <vector>

#include "host/host_engine.hpp"
#include "host/stun_servers.hpp"

namespace vh::host {

inline constexpr size_t kMaxP2pCandidates = 8;
inline constexpr std::string_view kPunchProbePayload = "PUNCH";

// The engine cells both calls use, taken one lock at a time.
struct HolePunchCells {
    Cell<HostConfig> config;
    Cell<std::shared_ptr<platform::UdpSocket>> shared_socket;
    Cell<std::optional<PeerAddress>> stun_public_addr;
    std::shared_ptr<protocol::SequenceCounter> control_seq;
    SharedAtomic<bool> stop;  // set when the sequence numbers run out
    std::vector<HostPort> stun_servers;
};
HolePunchCells hole_punch_cells(const HostEngine& engine,
                                std::vector<HostPort> stun_servers = configured_stun_servers());

// At most 8 IPv4 candidates at the session's UDP port: 127.0.0.1 first when
// include_loopback, then the LAN and VPN addresses, then the STUN-learned
// public address with its own port when there is room and it is new.
std::vector<PeerAddress> gather_host_p2p_candidates(const HolePunchCells& cells,
                                                    bool include_loopback,
                                                    const LocalIpv4Lists& addresses);
std::vector<PeerAddress> gather_host_p2p_candidates(const HostEngine& engine,
                                                    bool include_loopback);

// Two probes (kind 8, timestamp 0, "PUNCH", sealed under the configured PIN)
// to each of the first 8 candidates whose port is not 0, from the session
// socket. Without a known public address it first asks the STUN servers, so
// the receive loop learns it from their answers. Sends that fail are skipped.
void send_udp_hole_punch_probes(const HolePunchCells& cells,
                                std::span<const PeerAddress> candidates);
void send_udp_hole_punch_probes(const HostEngine& engine, std::span<const PeerAddress> candidates);

}  // namespace vh::host
