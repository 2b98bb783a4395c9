#include "web/web_server.hpp"

#include "web/control_routes.hpp"
#include "web/file_routes.hpp"
#include "web/status_routes.hpp"
#include "web/viewer_routes.hpp"

namespace vh::web_server {

std::vector<Route> app_routes(std::shared_ptr<AppState> state) {
    using http::verb;
    const auto constant = [](Reply (*make)()) -> Handler {
        return [make](Request&) -> asio::awaitable<Reply> { co_return make(); };
    };
    // The router applies each route's access rule after the route's inputs
    // have been decoded, so a malformed request meets its rejection first.
    std::vector<Route> routes;
    routes.push_back(route(verb::get, "/", Access::none, constant(serve_ui)));
    routes.push_back(route(verb::get, "/favicon.ico", Access::none, constant(favicon)));
    routes.push_back(route(verb::get, "/api/guest_info", Access::none,
                           [state](Request& r) { return api_guest_info(state, r); }));
    routes.push_back(route(verb::get, "/api/status", Access::administrator,
                           [state](Request& r) { return api_status(state, r); }));
    add_control_routes(routes, state);
    add_viewer_routes(routes, state);
    add_file_routes(routes, state);
    return routes;
}

Router build_router(std::shared_ptr<AppState> state) {
    return make_router(app_routes(std::move(state)));
}

Status run_http_server(std::shared_ptr<AppState> state, std::string_view address,
                       const ServerStopHandle& stop) {
    Router router = build_router(std::move(state));
    auto listener = bind_http_listener(address);
    if (!listener) return std::move(listener).take_error();
    return serve_router(std::move(router), std::move(*listener), stop);
}

}  // namespace vh::web_server
