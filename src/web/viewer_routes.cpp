#include "web/viewer_routes.hpp"

#include "web/ws_relay.hpp"
#include "web/ws_stream_session.hpp"

namespace vh::web_server {

void add_viewer_routes(std::vector<Route>& routes, std::shared_ptr<AppState> state) {
    // The PIN is checked inside the session, which must answer a wrong one
    // over the WebSocket.
    Route stream = websocket_route(
        "/ws/stream", Access::pin_in_session, kStreamMessageLimit,
        [state](Request& r, WebSocket& ws) { return ws_stream_handler(r, ws, state); });
    stream.reads_query = true;  // "pin" given twice is refused with 400
    routes.push_back(std::move(stream));
    routes.push_back(websocket_route(
        "/ws/relay/:room", Access::none, kRelayMessageLimit,
        [state](Request& r, WebSocket& ws) { return ws_relay_handler(r, ws, state); }));
}

}  // namespace vh::web_server
