#pragma once
// GET /ws/relay/:room: clients that cannot reach each other exchange
// messages through this server. Whatever a member of a room sends, text or
// binary, reaches every other member connected at that moment as one binary
// message; the server never reads, checks or keeps a payload. Rooms have no
// access check: the role exists for clients with nothing to authenticate
// with (the README says so).
//
// What the rooms may hold is bounded, since anyone who reaches the port may
// fill them (RelayLimits): a message counts from its first byte, as it
// arrives. Room for it first drops the room's oldest entries (members that
// had not taken them see a lag, as on overflow); a member whose message in
// progress still does not fit, in its own budget, its room's or the
// process's, is cut with a close frame. A whole message that no longer fits
// once its room holds nothing is not relayed. Senders never wait. A member
// that sends nothing for the idle time-out (it is pinged half-way) is closed.
//
// A member joins its room before the 101 goes out, so whatever another
// member sends once the upgrade is answered reaches it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "web/app_state.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

inline constexpr std::size_t kRelayMessageLimit = 64 * 1024 * 1024;
inline constexpr std::size_t kRelayRoomBytes = RelayLimits{}.room_bytes;
inline constexpr std::size_t kRelayProcessBytes = RelayLimits{}.process_bytes;

// A member of a room from its join to its leave: the room is made on first
// use and goes with the last member's leave.
struct RelayMembership {
    RelayMembership(std::shared_ptr<AppState> state, std::string room);
    ~RelayMembership();
    RelayMembership(const RelayMembership&) = delete;
    RelayMembership& operator=(const RelayMembership&) = delete;

    std::shared_ptr<AppState> state;
    std::string room;
    std::size_t index = 0;
    RelayRoom channel;
    std::optional<BroadcastReceiver<RelayMessage>> receiver;
};

// The route's check before the upgrade: the member joins (into
// Request::typed); never refuses.
std::optional<Reply> join_relay_room(Request& request, std::shared_ptr<AppState> state);

asio::awaitable<void> ws_relay_handler(Request& request, WebSocket& ws,
                                       std::shared_ptr<AppState> state);

// One member's session: forward the room to the member, relay what it sends,
// leave.
asio::awaitable<void> handle_relay_peer(WebSocket& ws, std::shared_ptr<RelayMembership> member);

// Payload bytes alive in relay entries of this process (held by rooms or
// being written to members) and in messages still arriving.
std::size_t relay_bytes_held();

}  // namespace vh::web_server
