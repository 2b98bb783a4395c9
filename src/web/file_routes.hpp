#pragma once
// The file routes of the host and of the control center, and the update routes.

#include <memory>
#include <vector>

#include "web/app_state.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

void add_file_routes(std::vector<Route>& routes, std::shared_ptr<AppState> state);

}  // namespace vh::web_server
