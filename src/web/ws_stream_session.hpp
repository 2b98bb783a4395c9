#pragma once
// GET /ws/stream: a viewer joins the hosting session as a peer of the host
// engine. The session reader checks the PIN, registers the peer, starts the
// sender task (ws_stream_sender.hpp) and then handles what the viewer sends
// until either side ends; the WsClientGuard releases the peer on every way out.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "web/app_state.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

// Messages on /ws/stream are at most this long; the longest a viewer needs is
// a pad record or an input event, and an echo of its own choosing.
inline constexpr std::size_t kStreamMessageLimit = 16 * 1024 * 1024;

// What a viewer gets at the upgrade while no hosting session runs: there is
// nothing to join, and a stranger's input must not reach this machine.
inline constexpr const char* kNotHostingText = "This machine is not hosting";

// The route's check before the upgrade: 503 with kNotHostingText while no
// hosting session runs (no peer id is taken, nothing is applied).
std::optional<Reply> refuse_stream_unless_hosting(const AppState& state);

// A session's closing handshake takes at most this long.
inline constexpr std::chrono::seconds kSessionCloseTimeout{5};

// The route's session: the query's "pin" (empty when absent) goes to the session.
asio::awaitable<void> ws_stream_handler(Request& request, WebSocket& ws,
                                        std::shared_ptr<AppState> state);

// The session reader on an upgraded connection. Blocking work (the display
// list, clipboard writes, the STUN lookups of a peer-to-peer offer) goes to
// `request.blocking` while the reader waits, so replies keep their order.
asio::awaitable<void> handle_ws_stream(WebSocket& ws, std::shared_ptr<AppState> state,
                                       std::string pin, const Request& request);

// The WebSocket settings both viewer and relay sessions use: no idle
// time-out of the session's own (a viewer that only watches never sends), a
// bounded closing handshake, and every message one frame, so a frame leaves
// in one gather write.
void configure_session_socket(WebSocket& ws);

}  // namespace vh::web_server
