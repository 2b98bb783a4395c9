#include "scripted_ws_host.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <variant>

namespace vh::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Outgoing {
    bool text = false;
    std::string bytes;
    size_t fragment = 0;
    bool close = false;
    bool drop = false;
};

}  // namespace

struct Connection {
    std::unique_ptr<PlainWs> plain;
    std::unique_ptr<TlsWs> tls;
    std::vector<WsSeen> seen;
    std::vector<int> closes;
    std::deque<Outgoing> outbox;
    bool writing = false;
    bool ended = false;
    bool open = false;

    template <class F>
    void with(F&& f) {
        if (tls)
            f(*tls);
        else
            f(*plain);
    }
};

// The handlers queued on `io` point at the Impl without owning it: a handler
// still pending when the server stops would otherwise keep the Impl, and with
// it the io_context and every coroutine frame in it, alive for ever.
struct ScriptedWsHost::Impl {
    ScriptedWsOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls_context;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<std::string> targets, agents;
    std::thread thread;

    void pump(std::shared_ptr<Connection> c) {
        if (c->writing || c->outbox.empty() || !c->open) return;
        Outgoing next = std::move(c->outbox.front());
        c->outbox.pop_front();
        if (next.drop) {
            error_code ignored;
            c->with([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
            return;
        }
        c->writing = true;
        Impl* self = this;
        if (next.close) {
            c->with([&](auto& ws) {
                ws.async_close(websocket::close_code::normal,
                               [c](error_code) { c->writing = false; });
            });
            return;
        }
        auto data = std::make_shared<std::string>(std::move(next.bytes));
        c->with([&](auto& ws) {
            ws.text(next.text);
            ws.auto_fragment(next.fragment != 0);
            if (next.fragment) ws.write_buffer_bytes(next.fragment);
            ws.async_write(asio::buffer(*data), [self, c, data](error_code, size_t) {
                c->writing = false;
                self->pump(c);
            });
        });
    }

    void queue(size_t index, Outgoing out) {
        asio::post(io, [self = this, index, out = std::move(out)]() mutable {
            std::shared_ptr<Connection> c;
            {
                std::lock_guard lock(self->mutex);
                if (index >= self->connections.size()) return;
                c = self->connections[index];
            }
            c->outbox.push_back(std::move(out));
            self->pump(c);
        });
    }

    template <class Ws>
    asio::awaitable<void> serve(std::shared_ptr<Connection> c, Ws& ws, size_t index) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        auto [read_ec, n] = co_await http::async_read(ws.next_layer(), buffer, request, kAwait);
        (void)n;
        if (read_ec) co_return;
        {
            std::lock_guard lock(mutex);
            targets.push_back(std::string(request.target()));
            agents.push_back(std::string(request[http::field::user_agent]));
        }
        if (options.upgrade_status != 101) {
            http::response<http::string_body> answer{http::status(options.upgrade_status),
                                                     request.version()};
            answer.body() = "no upgrade here";
            answer.prepare_payload();
            co_await http::async_write(ws.next_layer(), answer, kAwait);
            // The refusal ends the connection.
            error_code ignored;
            beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }
        if (index > 0 && options.reconnect_upgrade_delay.count() > 0) {
            asio::steady_timer hold(co_await asio::this_coro::executor,
                                    options.reconnect_upgrade_delay);
            co_await hold.async_wait(kAwait);
        }
        auto [accept_ec] = co_await ws.async_accept(request, kAwait);
        if (accept_ec) co_return;
        ws.read_message_max(64u << 20);
        c->open = true;
        for (const auto& text : options.greeting_texts) c->outbox.push_back({true, text, 0});
        pump(c);
        if (!options.read_messages) {
            // Hold the connection, reading nothing, until the server stops.
            asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
            co_await forever.async_wait(kAwait);
            co_return;
        }
        for (;;) {
            beast::flat_buffer message;
            auto [ec, size] = co_await ws.async_read(message, kAwait);
            (void)size;
            if (ec == websocket::error::closed) {
                std::lock_guard lock(mutex);
                c->closes.push_back(ws.reason().code);
            }
            if (ec) break;
            WsSeen seen;
            seen.text = ws.got_text();
            seen.bytes = beast::buffers_to_string(message.data());
            seen.at = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(mutex);
                c->seen.push_back(seen);
            }
            if (seen.text && options.on_text) options.on_text(index, seen.bytes);
        }
    }

    asio::awaitable<void> session(tcp::socket socket) {
        auto c = std::make_shared<Connection>();
        size_t index;
        {
            std::lock_guard lock(mutex);
            index = connections.size();
            connections.push_back(c);
        }
        if (tls_context) {
            c->tls = std::make_unique<TlsWs>(std::move(socket), *tls_context);
            auto [ec] =
                co_await c->tls->next_layer().async_handshake(ssl::stream_base::server, kAwait);
            if (!ec) co_await serve(c, *c->tls, index);
        } else {
            c->plain = std::make_unique<PlainWs>(std::move(socket));
            co_await serve(c, *c->plain, index);
        }
        std::lock_guard lock(mutex);
        c->ended = true;
        c->open = false;
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(kAwait);
            if (ec) co_return;
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }
};

ScriptedWsHost::ScriptedWsHost(ScriptedWsOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    if (impl_->options.tls_cert) {
        impl_->tls_context.emplace(ssl::context::tls_server);
        impl_->tls_context->use_certificate_chain_file(impl_->options.tls_cert->string());
        impl_->tls_context->use_private_key_file(impl_->options.tls_key->string(),
                                                 ssl::context::pem);
    }
    tcp::endpoint where(asio::ip::make_address(impl_->options.bind_address), 0);
    impl_->acceptor.open(where.protocol());
    impl_->acceptor.bind(where);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

ScriptedWsHost::~ScriptedWsHost() {
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

size_t ScriptedWsHost::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.size();
}

std::vector<std::string> ScriptedWsHost::targets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->targets;
}

std::vector<std::string> ScriptedWsHost::user_agents() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->agents;
}

std::vector<WsSeen> ScriptedWsHost::received(size_t connection) const {
    std::lock_guard lock(impl_->mutex);
    if (connection >= impl_->connections.size()) return {};
    return impl_->connections[connection]->seen;
}

std::vector<std::string> ScriptedWsHost::texts(size_t connection) const {
    std::vector<std::string> out;
    for (const auto& s : received(connection))
        if (s.text) out.push_back(s.bytes);
    return out;
}

std::vector<int> ScriptedWsHost::close_codes(size_t connection) const {
    std::lock_guard lock(impl_->mutex);
    if (connection >= impl_->connections.size()) return {};
    return impl_->connections[connection]->closes;
}

bool ScriptedWsHost::connection_ended(size_t connection) const {
    std::lock_guard lock(impl_->mutex);
    return connection < impl_->connections.size() && impl_->connections[connection]->ended;
}

void ScriptedWsHost::send_text(size_t connection, std::string text) {
    impl_->queue(connection, {true, std::move(text), 0});
}

void ScriptedWsHost::send_binary(size_t connection, std::vector<uint8_t> bytes,
                                 size_t fragment_bytes) {
    impl_->queue(connection, {false, std::string(bytes.begin(), bytes.end()), fragment_bytes});
}

void ScriptedWsHost::close(size_t connection) {
    Outgoing out;
    out.close = true;
    impl_->queue(connection, std::move(out));
}

void ScriptedWsHost::drop(size_t connection) {
    Outgoing out;
    out.drop = true;
    impl_->queue(connection, std::move(out));
}

}  // namespace vh::testing
