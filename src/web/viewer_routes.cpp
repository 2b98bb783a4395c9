#include "web/viewer_routes.hpp"

#include "web/ws_relay.hpp"
#include "web/ws_stream_session.hpp"

namespace vh::web_server {

void add_viewer_routes(std::vector<Route>& routes, std::shared_ptr<AppState> state) {
    // The relay role has no session to join: it serves no viewer at all.
    if (state->role != ServerRole::relay) {
        // The PIN is checked inside the session, which must answer a wrong
        // one over the WebSocket; the hosting test comes first, at the upgrade.
        Route stream = websocket_route(
            "/ws/stream", Access::pin_in_session, kStreamMessageLimit,
            [state](Request& r, WebSocket& ws) { return ws_stream_handler(r, ws, state); });
        stream.reads_query = true;  // "pin" given twice is refused with 400
        stream.before_upgrade = [state](Request&) { return refuse_stream_unless_hosting(*state); };
        routes.push_back(std::move(stream));
    }
    Route relay = websocket_route(
        "/ws/relay/:room", Access::none, kRelayMessageLimit,
        [state](Request& r, WebSocket& ws) { return ws_relay_handler(r, ws, state); });
    relay.before_upgrade = [state](Request& r) { return join_relay_room(r, state); };
    relay.ws_handshake_timeout = state->relay_limits.handshake_timeout;
    routes.push_back(std::move(relay));
}

}  // namespace vh::web_server
