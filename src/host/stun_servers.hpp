#pragma once
// Sending one STUN Binding Request to the two public STUN servers, the way
// the keep-alive thread and the hole-punch sender both do it. The answers
// come back to the session socket, where the UDP receive loop reads them.

#include <vector>

#include "platform/udp_socket.hpp"
#include "util/endpoints.hpp"

namespace vh::host {

// The two servers from the settings (VELLHARBOR_STUN_SERVER_1 and _2), the one
// on port 3478 first.
std::vector<HostPort> configured_stun_servers();

// The first IPv4 address `server` resolves to; none when it does not resolve.
std::optional<platform::UdpAddress> resolve_stun_server(const HostPort& server);

// One fresh request, the same 20 bytes to each server in order. A server that
// does not resolve, or a send that fails, is skipped.
void send_stun_binding_requests(platform::UdpSocket& socket, const std::vector<HostPort>& servers);

}  // namespace vh::host
