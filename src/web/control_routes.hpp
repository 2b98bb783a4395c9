#pragma once
// The control API: hosting control, peer rights and kick, the native-client launcher, the
// controller routes and feed, code regeneration.

#include <memory>
#include <vector>

#include "web/app_state.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

void add_control_routes(std::vector<Route>& routes, std::shared_ptr<AppState> state);

}  // namespace vh::web_server
