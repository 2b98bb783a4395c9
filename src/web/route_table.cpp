#include "web/route_table.hpp"

namespace vh::web_server {

Route route(http::verb method, std::string path, Access access, Handler handler) {
    Route r;
    r.method = method;
    r.path = std::move(path);
    r.access = access;
    r.body = BodyKind::ignored;
    r.handler = std::move(handler);
    return r;
}

Route stream_route(http::verb method, std::string path, Access access, Handler handler) {
    Route r = route(method, std::move(path), access, std::move(handler));
    r.body = BodyKind::stream;
    return r;
}

Route websocket_route(std::string path, Access access, std::size_t message_limit,
                      WsSession session) {
    Route r;
    r.method = http::verb::get;
    r.path = std::move(path);
    r.access = access;
    r.body = BodyKind::websocket;
    r.ws_message_limit = message_limit;
    r.session = std::move(session);
    return r;
}

Router make_router(std::vector<Route> routes) {
    return Router{std::make_shared<const std::vector<Route>>(std::move(routes))};
}

Reply Reply::generic_json(const nlohmann::json& value) {
    return Reply::json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vh::web_server
