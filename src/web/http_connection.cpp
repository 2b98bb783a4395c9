#include "web/http_connection.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <exception>

#include "platform/process_spawn.hpp"
#include "web/admin_access.hpp"
#include "web/body_pace.hpp"
#include "web/json_body.hpp"
#include "web/route_match.hpp"
#include "web/send_file_range.hpp"
#include "web/socket_deadline.hpp"

namespace vh::web_server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A body that a route does not read is read and dropped up to this size so
// the connection can carry the next request; a larger one ends it.
constexpr std::size_t kDrainLimit = kJsonBodyLimit;
// After a reply that leaves part of the body unread, what the peer still
// sends is read and dropped for this long before the socket closes: closing
// with unread data makes the kernel reset the connection, and the peer would
// lose the reply (a 413, say) that is already on its way.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerLimit = 8 * 1024 * 1024;
// The most Beast takes from the socket in one read.
constexpr std::size_t kSocketReadBytes = 64 * 1024;

using HeadParser = http::request_parser<http::empty_body>;
using HttpRequestHead = http::request<http::empty_body>;

bool expects_continue(const http::fields& headers) {
    const auto it = headers.find(http::field::expect);
    return it != headers.end() && beast::iequals(it->value(), "100-continue");
}

bool has_token(std::string_view list, std::string_view token) {
    bool found = false;
    http::token_list tokens(list);
    for (const auto& t : tokens) {
        if (beast::iequals(t, token)) found = true;
    }
    return found;
}

// How the connection goes on after a request.
enum class Next { keep_alive, close, gone };

// What a body read that ran out of time fails with.
const beast::error_code kBodyTimedOut = beast::error::timeout;

Reply request_timeout() {
    Reply reply = Reply::text(http::status::request_timeout, "Request body timed out");
    reply.close = true;
    return reply;
}

// The smallest upgrade request that lets the WebSocket stream answer the
// handshake itself, followed by what the peer sent after the head. Only the
// fields the handshake reads are kept: the stream's own read buffer is small.
std::string handshake_with_leftover(const HttpRequestHead& message, asio::const_buffer leftover) {
    std::string text =
        "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n";
    for (const auto field : {http::field::sec_websocket_key, http::field::sec_websocket_version,
                             http::field::sec_websocket_extensions}) {
        const auto [first, last] = message.equal_range(field);
        for (auto it = first; it != last; ++it) {
            text += std::string(http::to_string(field));
            text += ": ";
            text += std::string(it->value());
            text += "\r\n";
        }
    }
    text += "\r\n";
    text.append(static_cast<const char*>(leftover.data()), leftover.size());
    return text;
}

class Connection {
  public:
    Connection(tcp::socket socket, tcp::endpoint peer, Router router,
               asio::any_io_executor blocking, asio::any_io_executor disk, ServerLimits limits)
        : stream_(std::move(socket)),
          deadline_(stream_.socket()),
          peer_(std::move(peer)),
          router_(std::move(router)),
          blocking_(std::move(blocking)),
          disk_(std::move(disk)),
          limits_(limits) {}

    asio::awaitable<void> run() {
        while (true) {
            HeadParser head;
            head.body_limit(boost::none);  // each route sets its own
            stream_.expires_after(limits_.head_timeout);
            auto [ec, n] = co_await http::async_read_header(stream_, buffer_, head, kAwait);
            stream_.expires_never();
            if (ec) {
                if (ec == http::error::header_limit) {
                    Reply reply = Reply::text(http::status::request_header_fields_too_large,
                                              "Request header fields too large");
                    co_await write_bare(std::move(reply));
                    co_await linger_and_close();
                } else if (ec.category() ==
                               http::make_error_code(http::error::bad_method).category() &&
                           ec != http::error::end_of_stream) {
                    Reply reply = Reply::text(http::status::bad_request, "Bad Request");
                    co_await write_bare(std::move(reply));
                    co_await linger_and_close();
                }
                break;
            }
            const Next next = co_await handle(head);
            if (next == Next::gone) co_return;
            if (next == Next::close) {
                co_await linger_and_close();
                break;
            }
        }
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

  private:
    asio::awaitable<Next> handle(HeadParser& head) {
        const HttpRequestHead& message = head.get();
        Request request;
        request.method = message.method();
        request.head = message.method() == http::verb::head;
        request.headers = &message;
        request.target = std::string(message.target());
        request.peer = peer_;
        request.blocking = blocking_;
        request.disk = disk_;
        const Target target = split_target(request.target);
        request.path = std::string(target.path);

        RouteMatch match = match_route(*router_.routes, message.method(), target.path);
        switch (match.kind) {
            case RouteMatch::Kind::no_path: {
                Reply reply = Reply::empty(http::status::not_found);
                co_return co_await answer_leaving_body(head, std::move(reply));
            }
            case RouteMatch::Kind::no_method: {
                Reply reply = Reply::empty(http::status::method_not_allowed);
                reply.headers.emplace_back("Allow", match.allow);
                co_return co_await answer_leaving_body(head, std::move(reply));
            }
            case RouteMatch::Kind::bad_path: {
                Reply reply = Reply::text(http::status::bad_request, match.error);
                co_return co_await answer_leaving_body(head, std::move(reply));
            }
            case RouteMatch::Kind::found:
                break;
        }
        const Route& route = *match.route;
        request.params = std::move(match.params);
        if (route.reads_query) {
            auto query = parse_query(target.query);
            if (!query) {
                Reply reply = Reply::text(http::status::bad_request, query.error());
                co_return co_await answer_leaving_body(head, std::move(reply));
            }
            request.query = std::move(*query);
        }

        switch (route.body) {
            case BodyKind::ignored:
                co_return co_await handle_ignored(head, route, request);
            case BodyKind::json:
                co_return co_await handle_json(head, route, request);
            case BodyKind::stream:
                co_return co_await handle_stream(head, route, request);
            case BodyKind::websocket:
                co_return co_await handle_websocket(head, route, request);
        }
        co_return Next::close;
    }

    bool admitted(const Route& route, const Request& request) const {
        return route.access != Access::administrator ||
               is_local_admin_request(*request.headers, request.peer);
    }

    asio::awaitable<Reply> call(const Route& route, Request& request) {
        try {
            co_return co_await route.handler(request);
        } catch (...) {
            // What failed is the program's business, not the peer's.
            co_return Reply::text(http::status::internal_server_error, "Internal Server Error");
        }
    }

    asio::awaitable<Next> handle_ignored(HeadParser& head, const Route& route, Request& request) {
        if (!admitted(route, request)) {
            Reply refused = Reply::forbidden();
            co_return co_await answer_leaving_body(head, std::move(refused));
        }
        Reply reply = co_await call(route, request);
        co_return co_await answer_leaving_body(head, std::move(reply));
    }

    asio::awaitable<Next> handle_json(HeadParser& head, const Route& route, Request& request) {
        if (!is_json_content_type(head.get())) {
            Reply reply = unsupported_media_type();
            co_return co_await answer_leaving_body(head, std::move(reply));
        }
        if (head.content_length() && *head.content_length() > kJsonBodyLimit) {
            Reply reply = payload_too_large();
            reply.close = true;
            co_return co_await answer(head.get(), std::move(reply));
        }
        co_await send_continue_if_expected(head.get());
        http::request_parser<http::string_body> whole(std::move(head));
        whole.body_limit(kJsonBodyLimit);  // counts a chunked body too
        BodyPace pace = body_pace();
        beast::error_code ec;
        while (!ec && !whole.is_done()) ec = co_await read_body_some(whole, pace);
        const auto& message = whole.get();
        request.headers = &message;
        if (ec == kBodyTimedOut) {
            Reply late = request_timeout();
            co_return co_await answer(message, std::move(late));
        }
        if (ec) {
            Reply reply = ec == http::error::body_limit ? payload_too_large()
                                                        : body_read_failed(ec.message());
            reply.close = true;
            co_return co_await answer(message, std::move(reply));
        }
        request.body = std::move(whole.get().body());
        if (auto rejection = parse_json_body(request)) {
            co_return co_await answer(message, std::move(*rejection));
        }
        if (route.decode) {
            if (Status fits = route.decode(request); !fits) {
                Reply reply = unfitting_json(fits.error());
                co_return co_await answer(message, std::move(reply));
            }
        }
        if (!admitted(route, request)) {
            Reply refused = Reply::forbidden();
            co_return co_await answer(message, std::move(refused));
        }
        Reply reply = co_await call(route, request);
        co_return co_await answer(message, std::move(reply));
    }

    asio::awaitable<Next> handle_stream(HeadParser& head, const Route& route, Request& request) {
        if (!admitted(route, request)) {
            Reply refused = Reply::forbidden();
            co_return co_await answer_leaving_body(head, std::move(refused));
        }
        const bool wants_continue = expects_continue(head.get());
        http::request_parser<http::buffer_body> pieces(std::move(head));
        pieces.body_limit(boost::none);
        const auto& message = pieces.get();
        request.headers = &message;

        bool continue_sent = false;
        bool failed = false;
        bool timed_out = false;
        beast::error_code unblocked;  // the socket could not be made non-blocking
        BodyPace pace = body_pace();
        BodyStream body;
        body.next = [&]() -> asio::awaitable<Result<std::optional<std::string>>> {
            if (failed) co_return fail("Failed to read the request body: connection failed");
            if (unblocked) {
                failed = true;
                co_return fail("Failed to read the request body: " + unblocked.message());
            }
            if (pieces.is_done()) co_return std::optional<std::string>();
            if (wants_continue && !continue_sent) {
                continue_sent = true;
                co_await write_continue(message.version());
            }
            // The piece's memory is taken only once there is something to
            // put in it, so an upload that waits for its peer holds little:
            // the read buffer goes back before a wait, and a piece is as
            // large as what is waiting. Bytes that are already there are
            // read at once, without waiting (the socket does not block), so
            // a fast upload makes no trip through the reactor per read.
            std::string piece;
            std::size_t filled = 0;
            bool waited = false;  // the socket said it has something to read
            while (!pieces.is_done() && (piece.empty() || filled < piece.size())) {
                if (piece.empty()) {
                    beast::error_code unknown;
                    const std::size_t waiting = stream_.socket().available(unknown);
                    if (buffer_.size() == 0 && waiting == 0 && !waited) {
                        buffer_.shrink_to_fit();
                        const beast::error_code ec = co_await wait_readable(pace);
                        if (ec == kBodyTimedOut) {
                            failed = true;
                            timed_out = true;
                            co_return fail("Failed to read the request body: no data in time");
                        }
                        waited = true;  // bytes, the end or a failure: the read tells
                        continue;
                    }
                    const std::size_t size =
                        std::clamp<std::size_t>(waiting + buffer_.size(), 4096, kStreamPieceBytes);
                    piece.assign(size, '\0');
                    // Beast reads as much as the buffer has room for, at
                    // least 512 bytes and at most 64 KiB; left at the head's
                    // size it would read a large body 512 bytes at a time.
                    buffer_.reserve(std::min(size, kSocketReadBytes));
                }
                pieces.get().body().data = piece.data() + filled;
                pieces.get().body().size = piece.size() - filled;
                beast::error_code ec;
                const std::size_t taken = http::read_some(stream_.socket(), buffer_, pieces, ec);
                pace.record(std::chrono::nanoseconds::zero(), taken);
                filled = piece.size() - pieces.get().body().size;
                if (ec == asio::error::would_block) {
                    if (filled > 0) break;  // what came so far goes now
                    // Woken with nothing to read after all: wait again,
                    // holding nothing.
                    piece = std::string();
                    waited = false;
                    continue;
                }
                if (ec && ec != http::error::need_buffer) {
                    failed = true;
                    co_return fail("Failed to read the request body: " + ec.message());
                }
            }
            const bool mostly_empty = filled < piece.size() / 2;
            piece.resize(filled);
            if (mostly_empty) piece.shrink_to_fit();
            if (filled == 0) co_return std::optional<std::string>();
            // A piece gathered without a wait gives the other work of this
            // worker its turn before the handler goes on.
            if (!waited) co_await asio::post(asio::use_awaitable);
            co_return std::optional<std::string>(std::move(piece));
        };
        request.body_stream = &body;
        // Reads of the body never block the worker: one that finds nothing
        // there fails at once, and the piece waits for the socket instead.
        stream_.socket().non_blocking(true, unblocked);
        Reply reply = co_await call(route, request);
        beast::error_code ignored;
        stream_.socket().non_blocking(false, ignored);
        // A connection kept open holds no piece-sized buffer while idle.
        buffer_.shrink_to_fit();
        // The handler saw the failure; the peer hears why.
        if (timed_out) reply = request_timeout();
        // What the handler left unread of an upload is not drained: it may be
        // any size.
        if (!pieces.is_done() || failed) reply.close = true;
        co_return co_await answer(message, std::move(reply));
    }

    asio::awaitable<Next> handle_websocket(HeadParser& head, const Route& route, Request& request) {
        const HttpRequestHead& message = head.get();
        const auto header = [&](http::field f) -> std::string_view {
            const auto it = message.find(f);
            return it == message.end() ? std::string_view() : std::string_view(it->value());
        };
        std::optional<Reply> refusal;
        if (message.method() != http::verb::get) {
            refusal = Reply::text(http::status::method_not_allowed, "Request method must be `GET`");
        } else if (!has_token(header(http::field::connection), "upgrade")) {
            refusal = Reply::text(http::status::bad_request,
                                  "Connection header did not include 'upgrade'");
        } else if (!beast::iequals(header(http::field::upgrade), "websocket")) {
            refusal = Reply::text(http::status::bad_request,
                                  "`Upgrade` header did not include 'websocket'");
        } else if (header(http::field::sec_websocket_version) != "13") {
            refusal = Reply::text(http::status::bad_request,
                                  "`Sec-WebSocket-Version` header did not include '13'");
        } else if (message.find(http::field::sec_websocket_key) == message.end()) {
            refusal = Reply::text(http::status::bad_request, "`Sec-WebSocket-Key` header missing");
        } else if (message.version() < 11) {
            refusal = Reply::text(
                http::status::upgrade_required,
                "WebSocket request couldn't be upgraded since no upgrade state was present");
        } else if (!admitted(route, request)) {
            refusal = Reply::forbidden();
        } else if (route.before_upgrade) {
            refusal = route.before_upgrade(request);
        }
        if (refusal) co_return co_await answer_leaving_body(head, std::move(*refusal));

        WebSocket ws(std::move(stream_));
        ws.read_message_max(route.ws_message_limit);
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = route.ws_handshake_timeout;
        ws.set_option(timeouts);
        // Bytes the peer sent after the head (its first frames) were read
        // with it; the stream parses them itself when it is handed them
        // together with the handshake.
        beast::error_code ec;
        if (buffer_.size() == 0) {
            std::tie(ec) = co_await ws.async_accept(message, kAwait);
        } else {
            const std::string handshake = handshake_with_leftover(message, buffer_.data());
            buffer_.consume(buffer_.size());
            std::tie(ec) = co_await ws.async_accept(asio::buffer(handshake), kAwait);
        }
        if (ec) co_return Next::gone;
        try {
            co_await route.session(request, ws);
        } catch (const std::exception&) {
            // A session that fails ends its connection only.
        }
        co_return Next::gone;
    }

    // Answers, then deals with a body that nobody read: drained when small and
    // not held back by the peer waiting for "100 Continue", else the
    // connection ends after the reply.
    asio::awaitable<Next> answer_leaving_body(HeadParser& head, Reply reply) {
        const bool body_pending = !head.is_done();
        const bool too_long =
            head.chunked() || (head.content_length() && *head.content_length() > kDrainLimit);
        if (body_pending && (expects_continue(head.get()) || too_long)) reply.close = true;
        const Next next = co_await answer(head.get(), std::move(reply));
        if (next != Next::keep_alive || !body_pending) co_return next;

        http::request_parser<http::buffer_body> drain(std::move(head));
        drain.body_limit(kDrainLimit);
        char scratch[16 * 1024];
        BodyPace pace = body_pace();
        while (!drain.is_done()) {
            drain.get().body().data = scratch;
            drain.get().body().size = sizeof scratch;
            const beast::error_code ec = co_await read_body_some(drain, pace);
            if (ec && ec != http::error::need_buffer) co_return Next::close;
        }
        co_return Next::keep_alive;
    }

    template <class Message>
    asio::awaitable<Next> answer(const Message& request_head, Reply reply) {
        const bool keep = request_head.keep_alive() && !reply.close;
        const bool ok =
            co_await write(request_head.version(), request_head.method() == http::verb::head, keep,
                           std::move(reply));
        if (!ok) co_return Next::gone;
        co_return keep ? Next::keep_alive : Next::close;
    }

    // A reply to a request whose head could not be read.
    asio::awaitable<void> write_bare(Reply reply) {
        co_await write(11, false, false, std::move(reply));
    }

    asio::awaitable<bool> write(unsigned version, bool head_only, bool keep_alive, Reply reply) {
        if (reply.source) co_return co_await write_streamed(version, head_only, keep_alive, reply);
        http::response<http::string_body> res{reply.status, version};
        if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
        for (auto& [name, value] : reply.headers) res.set(name, value);
        res.body() = std::move(reply.body);
        res.keep_alive(keep_alive);
        res.prepare_payload();
        beast::error_code ec;
        stream_.expires_after(limits_.body_idle_timeout);
        if (head_only) {
            http::response_serializer<http::string_body> serializer(res);
            std::tie(ec, std::ignore) =
                co_await http::async_write_header(stream_, serializer, kAwait);
        } else {
            std::tie(ec, std::ignore) = co_await http::async_write(stream_, res, kAwait);
        }
        stream_.expires_never();
        co_return !ec;
    }

    // A body from its source: the head with the announced length, then the
    // pieces as they come, never more than announced. False (the connection
    // is given up) when writing fails or the body breaks off or ends short.
    asio::awaitable<bool> write_streamed(unsigned version, bool head_only, bool keep_alive,
                                         Reply& reply) {
        http::response<http::empty_body> res{reply.status, version};
        if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
        for (auto& [name, value] : reply.headers) res.set(name, value);
        const uint64_t length = reply.source->length;
        if (res.find(http::field::content_length) == res.end()) res.content_length(length);
        res.keep_alive(keep_alive);
        http::response_serializer<http::empty_body> serializer(res);
        stream_.expires_after(limits_.body_idle_timeout);
        auto [ec, n] = co_await http::async_write_header(stream_, serializer, kAwait);
        stream_.expires_never();
        if (ec) co_return false;
        if (head_only) co_return true;
        if (reply.source->file) {
            co_return co_await send_file_range(stream_.socket(), deadline_,
                                               reply.source->file->get(), length,
                                               limits_.body_idle_timeout);
        }
        uint64_t sent = 0;
        while (sent < length) {
            Result<std::optional<std::string>> piece = co_await reply.source->next();
            if (!piece || !*piece) break;
            const std::size_t take =
                static_cast<std::size_t>(std::min<uint64_t>((*piece)->size(), length - sent));
            if (take == 0) continue;
            // A peer that stops reading holds the connection no longer
            // than one that stops sending.
            stream_.expires_after(limits_.body_idle_timeout);
            auto [wec, written] =
                co_await asio::async_write(stream_, asio::buffer((*piece)->data(), take), kAwait);
            stream_.expires_never();
            if (wec) co_return false;
            sent += written;
        }
        co_return sent == length;
    }

    asio::awaitable<void> send_continue_if_expected(const HttpRequestHead& head) {
        if (expects_continue(head)) co_await write_continue(head.version());
    }

    asio::awaitable<void> write_continue(unsigned version) {
        http::response<http::empty_body> res{http::status::continue_, version};
        stream_.expires_after(limits_.body_idle_timeout);
        co_await http::async_write(stream_, res, kAwait);
        stream_.expires_never();
    }

    BodyPace body_pace() const {
        BodyPace pace;
        pace.idle_limit = limits_.body_idle_timeout;
        pace.min_bytes_per_second = limits_.body_min_bytes_per_second;
        return pace;
    }

    // One read of a body under its deadline; kBodyTimedOut when the peer
    // took too long, and the socket stays open for the answer.
    template <class Parser>
    asio::awaitable<beast::error_code> read_body_some(Parser& parser, BodyPace& pace) {
        const auto allowed = pace.next_wait();
        if (allowed <= std::chrono::nanoseconds::zero()) co_return kBodyTimedOut;
        const auto started = SocketDeadline::Clock::now();
        deadline_.begin(started + allowed);
        auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser, kAwait);
        const bool late = deadline_.end();
        pace.record(SocketDeadline::Clock::now() - started, n);
        if (late) co_return kBodyTimedOut;
        co_return ec;
    }

    // Until the socket has something to read (or has failed, which the read
    // that follows reports), under the body's deadline.
    asio::awaitable<beast::error_code> wait_readable(BodyPace& pace) {
        const auto allowed = pace.next_wait();
        if (allowed <= std::chrono::nanoseconds::zero()) co_return kBodyTimedOut;
        const auto started = SocketDeadline::Clock::now();
        deadline_.begin(started + allowed);
        auto [ec] = co_await stream_.socket().async_wait(tcp::socket::wait_read, kAwait);
        const bool late = deadline_.end();
        pace.record(SocketDeadline::Clock::now() - started, 0);
        if (late) co_return kBodyTimedOut;
        co_return ec;
    }

    asio::awaitable<void> linger_and_close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLingerTime);
        char scratch[16 * 1024];
        std::size_t dropped = 0;
        while (dropped < kLingerLimit) {
            auto [ec, n] = co_await stream_.async_read_some(asio::buffer(scratch), kAwait);
            if (ec) break;
            dropped += n;
        }
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    SocketDeadline deadline_;  // of stream_'s socket
    beast::flat_buffer buffer_;
    tcp::endpoint peer_;
    Router router_;
    asio::any_io_executor blocking_;
    asio::any_io_executor disk_;
    ServerLimits limits_;
};

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, tcp::endpoint peer, Router router,
                                       asio::any_io_executor blocking, asio::any_io_executor disk,
                                       ServerLimits limits, std::shared_ptr<void> admission) {
    // Held to the end of the connection, the WebSocket session included.
    const std::shared_ptr<void> held = std::move(admission);
    Connection connection(std::move(socket), std::move(peer), std::move(router),
                          std::move(blocking), std::move(disk), limits);
    try {
        co_await connection.run();
    } catch (const std::exception&) {
        // One connection's failure never reaches the server.
    }
}

}  // namespace vh::web_server
