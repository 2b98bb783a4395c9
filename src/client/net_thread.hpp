#pragma once
// The body of "vellharbor-native-net": resolve a short code, run the direct
// UDP transport, fall back to (or start with) the WebSocket transport, until
// the window closes or the host refuses the viewer.

#include "client/connect_target.hpp"
#include "client/transport_context.hpp"

namespace vh::client {

inline constexpr uint64_t kShortCodeResolveSecs = 6;

// Turns a short code into a Direct or WebSocket target (probing the record's
// VPN, then LAN addresses), or none after writing the failure into
// `status_text` and setting `connect_failed`.
std::optional<ConnectTarget> resolve_short_code_target(const ShortCodeTarget& target,
                                                       TransportContext& ctx);

void run_native_net(ConnectTarget target, TransportContext ctx);

}  // namespace vh::client
