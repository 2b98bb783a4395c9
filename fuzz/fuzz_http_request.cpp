// What a connection of the local HTTP server receives, from anyone who
// reaches its port: request heads and bodies, one request after another on
// a kept-alive connection. Read the way the connection reads them (Beast's
// parsers with the server's limits, the route match, the query, the JSON body
// through the control API's reader of the hosting settings, a streamed body in
// pieces, the drain of a body nobody read), without a socket.
//
// The first byte: bit 0 makes the peer loopback, bits 1-7 the size of the
// reads the socket would deliver (1 to 128 bytes times 97, so that heads and
// bodies arrive split in every way). The rest is the byte stream.
// Invariants: a parser never takes more than it was given; a JSON body is
// never longer than the limit; a streamed body has the announced length.

#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "host/host_records.hpp"
#include "web/admin_access.hpp"
#include "web/json_body.hpp"
#include "web/route_match.hpp"
#include "web/route_table.hpp"

namespace beast = boost::beast;
using namespace vh::web_server;
using http::verb;

namespace {

// The server's kinds of route: reads by every access rule and body kind.
const std::vector<Route>& routes() {
    static const std::vector<Route> table = [] {
        Handler none = [](Request&) -> asio::awaitable<Reply> { co_return Reply::empty({}); };
        std::vector<Route> r;
        r.push_back(route(verb::get, "/", Access::none, none));
        r.push_back(route(verb::get, "/api/status", Access::administrator, none));
        r.push_back(json_route<vh::host::HostConfig>(
            verb::post, "/api/host/start", Access::administrator, vh::host::read_host_config,
            std::function<asio::awaitable<Reply>(Request&, vh::host::HostConfig)>()));
        Route upload = stream_route(verb::post, "/api/files/upload", Access::file_gate, none);
        upload.reads_query = true;
        r.push_back(std::move(upload));
        Route download = route(verb::get, "/api/files/download/:id", Access::file_gate, none);
        download.reads_query = true;
        r.push_back(std::move(download));
        Route stream = websocket_route("/ws/stream", Access::pin_in_session, 64 * 1024, {});
        stream.reads_query = true;
        r.push_back(std::move(stream));
        r.push_back(websocket_route("/ws/relay/:room", Access::none, 64 * 1024, {}));
        return r;
    }();
    return table;
}

constexpr std::size_t kDrainLimit = kJsonBodyLimit;

// The byte stream as the socket delivers it: `step` bytes more per read.
struct Wire {
    std::string_view all;
    std::size_t used = 0;       // taken by parsers
    std::size_t delivered = 0;  // read from the socket so far
    std::size_t step = 1;

    bool read_more() {
        if (delivered == all.size()) return false;
        delivered = std::min(all.size(), delivered + step);
        return true;
    }
    // One put of what has arrived and not been taken; false on an error or
    // when nothing more will arrive.
    template <class Parser>
    bool put(Parser& parser) {
        for (;;) {
            beast::error_code ec;
            const std::string_view ready = all.substr(used, delivered - used);
            const std::size_t n = parser.put(asio::buffer(ready.data(), ready.size()), ec);
            if (n > ready.size()) std::abort();
            used += n;
            if (ec == http::error::need_more || (!ec && n == 0 && !parser.is_done())) {
                if (!read_more()) {
                    beast::error_code eof;
                    parser.put_eof(eof);
                    return !eof && parser.is_done();
                }
                continue;
            }
            if (ec == http::error::need_buffer) return true;
            return !ec;
        }
    }
};

template <class Parser>
bool read_to_end(Wire& wire, Parser& parser) {
    while (!parser.is_done()) {
        if (!wire.put(parser)) return false;
    }
    return true;
}

// Reads a body nobody asked for and drops it; false when the connection ends.
bool drain(Wire& wire, http::request_parser<http::empty_body>& head) {
    if (head.is_done()) return true;
    if (head.chunked() || (head.content_length() && *head.content_length() > kDrainLimit))
        return false;
    http::request_parser<http::buffer_body> dropped(std::move(head));
    dropped.body_limit(kDrainLimit);
    char scratch[16 * 1024];
    while (!dropped.is_done()) {
        dropped.get().body().data = scratch;
        dropped.get().body().size = sizeof scratch;
        if (!wire.put(dropped)) return false;
    }
    return true;
}

bool json_body(Wire& wire, http::request_parser<http::empty_body>& head, const Route& route,
               Request& request) {
    if (!is_json_content_type(head.get())) return drain(wire, head);
    if (head.content_length() && *head.content_length() > kJsonBodyLimit) return false;
    http::request_parser<http::string_body> whole(std::move(head));
    whole.body_limit(kJsonBodyLimit);
    if (!read_to_end(wire, whole)) return false;
    if (whole.get().body().size() > kJsonBodyLimit) std::abort();
    request.headers = &whole.get();
    request.body = std::move(whole.get().body());
    if (!parse_json_body(request) && route.decode) (void)route.decode(request);
    return whole.get().keep_alive();
}

bool streamed_body(Wire& wire, http::request_parser<http::empty_body>& head) {
    const auto announced = head.content_length();
    http::request_parser<http::buffer_body> pieces(std::move(head));
    pieces.body_limit(boost::none);
    std::string piece(kStreamPieceBytes, '\0');
    std::uint64_t total = 0;
    while (!pieces.is_done()) {
        pieces.get().body().data = piece.data();
        pieces.get().body().size = piece.size();
        const bool ok = wire.put(pieces);
        total += piece.size() - pieces.get().body().size;
        if (!ok) return false;
    }
    if (announced && total != *announced) std::abort();
    return pieces.get().keep_alive();
}

// One request; false when the connection ends after it.
bool serve_one(Wire& wire, const tcp::endpoint& peer) {
    http::request_parser<http::empty_body> head;
    head.body_limit(boost::none);
    while (!head.is_header_done()) {
        if (!wire.put(head)) return false;
    }
    const auto& message = head.get();
    Request request;
    request.method = message.method();
    request.headers = &message;
    request.target = std::string(message.target());
    request.peer = peer;
    const Target target = split_target(request.target);
    request.path = std::string(target.path);
    RouteMatch match = match_route(routes(), message.method(), target.path);
    if (match.kind != RouteMatch::Kind::found) return drain(wire, head) && message.keep_alive();
    const Route& route = *match.route;
    if (route.reads_query) {
        auto query = parse_query(target.query);
        if (!query) return drain(wire, head) && message.keep_alive();
        request.query = std::move(*query);
    }
    (void)is_local_admin_request(message, peer);
    switch (route.body) {
        case BodyKind::ignored:
            return drain(wire, head) && message.keep_alive();
        case BodyKind::json:
            return json_body(wire, head, route, request);
        case BodyKind::stream:
            return streamed_body(wire, head);
        case BodyKind::websocket:
            (void)beast::websocket::is_upgrade(message);
            return false;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const tcp::endpoint peer(
        data[0] & 1 ? asio::ip::make_address("127.0.0.1") : asio::ip::make_address("10.251.0.2"),
        40000);
    Wire wire{std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)};
    wire.step = std::size_t(1 + (data[0] >> 1)) * 97;
    wire.read_more();
    while (wire.used < wire.all.size() && serve_one(wire, peer)) {
    }
    return 0;
}
