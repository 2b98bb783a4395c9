#pragma once
// GET /ws/relay/:room: clients that cannot reach each other exchange
// messages through this server. Whatever a member of a room sends, text or
// binary, reaches every other member connected at that moment as one binary
// message; the server never reads, checks or keeps a payload. Rooms have no
// access check: the role exists for clients with nothing to authenticate
// with (the README says so).
//
// What the rooms may hold is bounded, since anyone who reaches the port may
// fill them: a send that would take a room past kRelayRoomBytes, or every
// room of the process past kRelayProcessBytes, first drops the room's oldest
// entries (members that had not taken them see a lag, as on overflow). A
// message that still does not fit once its room holds nothing is not relayed.
// Senders never wait.

#include <cstddef>
#include <memory>
#include <string>

#include "web/app_state.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

inline constexpr std::size_t kRelayMessageLimit = 64 * 1024 * 1024;
inline constexpr std::size_t kRelayRoomBytes = 256 * 1024 * 1024;
inline constexpr std::size_t kRelayProcessBytes = std::size_t{1} << 30;

asio::awaitable<void> ws_relay_handler(Request& request, WebSocket& ws,
                                       std::shared_ptr<AppState> state);

// One member's session: join (the room is made on first use), forward the
// room to the member, relay what it sends, leave (the room goes when no
// member is left).
asio::awaitable<void> handle_relay_peer(WebSocket& ws, std::string room,
                                        std::shared_ptr<AppState> state);

// Payload bytes alive in relay entries of this process (held by rooms or
// being written to members).
std::size_t relay_bytes_held();

}  // namespace vh::web_server
