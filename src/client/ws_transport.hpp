#pragma once
// A whole viewer session over a host's /ws/stream WebSocket: connect, run one
// session (this receive loop, the send thread, the P2P thread) until it ends,
// and connect again, until the window closes or the host refuses the viewer.

#include <atomic>
#include <chrono>
#include <span>
#include <string_view>

#include "client/connect_target.hpp"
#include "client/transport_context.hpp"
#include "client/ws_session.hpp"

namespace vh::client {

inline constexpr int kConnectRetrySteps = 10;  // 1 s after a failed connect
inline constexpr int kLostRetrySteps = 8;      // 0.8 s after a lost session
inline constexpr std::chrono::milliseconds kRetryStep{100};
// The status while a lost session is about to be tried again (U+2014 dash);
// the direct UDP transport says the same when its host goes silent.
inline constexpr std::string_view kConnectionLostText = "Disconnected \xE2\x80\x94 reconnecting...";

// Sleeps `steps` x `step` unless `stop` is set first; false when it was.
bool pause_unless_stopped(const std::atomic<bool>& stop, int steps,
                          std::chrono::milliseconds step = kRetryStep);

enum class WsTextOutcome { handled, refused };

// One text message from the host ("pong", "error", "clipboard",
// "p2p_answer", "permissions"; anything else is ignored). `refused` after an
// "error" message: the status shows it and `connect_failed` is set.
WsTextOutcome handle_ws_host_text(std::string_view text, WsSession& session, TransportContext& ctx);
// One binary message: video and audio (unless UDP media runs), rumble, cursor.
void handle_ws_host_binary(std::span<const uint8_t> message, WsSession& session,
                           TransportContext& ctx);

void run_ws_transport_loop(const WsEndpoint& endpoint, TransportContext& ctx);

}  // namespace vh::client
