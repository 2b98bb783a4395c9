#pragma once
// The router's route table: one row per route, reading like the list of
// routes the server offers (method, path, access rule, body reader, handler).

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/http_types.hpp"

namespace vh::web_server {

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Who may use a route. The router applies the administrator test itself,
// after every input has been decoded; the file gate and the PIN of a viewer
// session need the request's own inputs, so those handlers apply them.
enum class Access { none, administrator, file_gate, pin_in_session };

// How a route reads the request body.
enum class BodyKind {
    ignored,    // not read (drained afterwards so the connection can go on)
    json,       // whole, at most kJsonBodyLimit bytes, with a JSON content type
    stream,     // any size, through Request::body_stream
    websocket,  // none: the request is an upgrade
};

using Handler = std::function<asio::awaitable<Reply>(Request&)>;
// Runs a whole WebSocket session on the upgraded connection.
using WsSession = std::function<asio::awaitable<void>(Request&, WebSocket&)>;
// Runs on a WebSocket route before the 101 is written: a reply refuses the
// upgrade (the session never starts). What it prepares for the session, a
// room membership say, goes into Request::typed and dies with the request.
using UpgradeCheck = std::function<std::optional<Reply>(Request&)>;
// Turns a JSON route's parsed body into its typed value (stored in
// Request::typed); a failure is answered 422 with its text.
using JsonDecoder = std::function<Status(Request&)>;

struct Route {
    http::verb method = http::verb::get;
    // Exact, case-sensitive; a ":name" segment matches one whole non-empty
    // segment, which reaches the handler percent-decoded.
    std::string path;
    Access access = Access::none;
    BodyKind body = BodyKind::ignored;
    // The route reads a query: it is decoded, and a key given twice is 400.
    bool reads_query = false;
    JsonDecoder decode;           // BodyKind::json
    Handler handler;              // every kind but websocket
    WsSession session;            // BodyKind::websocket
    UpgradeCheck before_upgrade;  // BodyKind::websocket, optional
    std::size_t ws_message_limit = 64 * 1024;
    // How long the WebSocket opening handshake (the 101 going out) may take.
    std::chrono::steady_clock::duration ws_handshake_timeout = std::chrono::seconds(30);
};

// A plain route without a body.
Route route(http::verb method, std::string path, Access access, Handler handler);

// A route whose body is the JSON form of T, read by `reader` (a strict reader
// of vh::json). The handler gets the typed value.
template <class T, class Reader>
Route json_route(http::verb method, std::string path, Access access, Reader reader,
                 std::function<asio::awaitable<Reply>(Request&, T)> handler) {
    Route r;
    r.method = method;
    r.path = std::move(path);
    r.access = access;
    r.body = BodyKind::json;
    r.decode = [reader](Request& request) -> Status {
        Result<T> value = reader(request.json);
        if (!value) return std::move(value).take_error();
        request.typed = std::move(*value);
        return {};
    };
    r.handler = [handler = std::move(handler)](Request& request) {
        return handler(request, std::any_cast<T>(std::move(request.typed)));
    };
    return r;
}

// A route with a streamed body of any size.
Route stream_route(http::verb method, std::string path, Access access, Handler handler);

// A WebSocket route (GET only) whose messages may be up to `message_limit` bytes.
Route websocket_route(std::string path, Access access, std::size_t message_limit,
                      WsSession session);

// The routes, immutable once built; shared by every connection.
struct Router {
    std::shared_ptr<const std::vector<Route>> routes;
};

Router make_router(std::vector<Route> routes);

}  // namespace vh::web_server
