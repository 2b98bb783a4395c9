#include "web/control_routes.hpp"

namespace vh::web_server {

void add_control_routes(std::vector<Route>& /*routes*/, std::shared_ptr<AppState> /*state*/) {}

}  // namespace vh::web_server
