#pragma once
// The local HTTP and WebSocket server: the router over the one route table,
// and serving it on the program's port.

#include <memory>
#include <string_view>

#include "web/app_state.hpp"
#include "web/http_server.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

// The routes of the server, in table order, with `state` bound to each.
std::vector<Route> app_routes(std::shared_ptr<AppState> state);

// The router of app_routes. Never fails.
Router build_router(std::shared_ptr<AppState> state);

// Builds the router, binds "0.0.0.0:9790" (or whatever address is given) and
// serves until the stop handle is used (success) or serving fails:
// "Failed binding HTTP/WS server on {address}: {system error}",
// "HTTP server error: {error}".
Status run_http_server(std::shared_ptr<AppState> state, std::string_view address,
                       const ServerStopHandle& stop = ServerStopHandle());

}  // namespace vh::web_server
