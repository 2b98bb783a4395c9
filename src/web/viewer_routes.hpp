#pragma once
// The WebSocket viewer session /ws/stream and the relay rooms /ws/relay/:room.

#include <memory>
#include <vector>

#include "web/app_state.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

void add_viewer_routes(std::vector<Route>& routes, std::shared_ptr<AppState> state);

}  // namespace vh::web_server
