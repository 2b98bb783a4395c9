#pragma once
// The control API: hosting control, peer rights and kick, the native-client launcher, the
// controller routes and feed, code regeneration.

#include <memory>
#include <vector>

#include "web/app_state.hpp"
#include "web/control_launch.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

void add_control_routes(std::vector<Route>& routes, std::shared_ptr<AppState> state);

// The same rows with another launcher (tests start a probe in place of this
// executable).
void add_control_routes(std::vector<Route>& routes, std::shared_ptr<AppState> state,
                        NativeLauncher launcher);

}  // namespace vh::web_server
