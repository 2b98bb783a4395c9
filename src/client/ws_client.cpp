#include "client/ws_client.hpp"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace vh::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::string why(const error_code& ec) {
    if (ec.category() == asio::error::get_system_category() ||
        ec.category() == boost::system::system_category())
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return ec.message();
}

std::string send_request_failed(const WsEndpoint& e, const std::string& reason) {
    return "WinHttpSendRequest(" + e.host + ":" + std::to_string(e.port) + ") failed: " + reason;
}

std::string ca_file_setting(const WsClientSettings& settings) {
    if (!settings.ca_file.empty()) return settings.ca_file;
    const char* value = std::getenv("VELLHARBOR_CA_FILE");
    return value && *value ? std::string(value) : std::string();
}

}  // namespace

struct WsClient::Impl {
    WsEndpoint endpoint;
    WsClientSettings settings;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    ssl::context tls_context{ssl::context::tls_client};
    std::optional<PlainWs> plain;
    std::optional<TlsWs> tls;
    std::mutex receive_lock;
    beast::flat_buffer buffer;
    std::atomic<bool> closed{false};
    asio::steady_timer close_timer{io};

    Impl(const WsEndpoint& e, const WsClientSettings& s) : endpoint(e), settings(s) {}

    template <class F>
    void with_stream(F&& f) {
        if (tls)
            f(*tls);
        else
            f(*plain);
    }
    beast::tcp_stream& tcp_layer() {
        if (tls) return beast::get_lowest_layer(*tls);
        return beast::get_lowest_layer(*plain);
    }

    // Runs `start(promise)` on the I/O thread and waits for the promise.
    template <class T, class Start>
    T on_io(Start start) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        asio::post(io, [promise, start = std::move(start)]() mutable { start(promise); });
        return future.get();
    }

    asio::awaitable<std::string> open();
    void drop_connection() {
        error_code ignored;
        if (tls || plain) tcp_layer().socket().close(ignored);
    }
};

asio::awaitable<std::string> WsClient::Impl::open() {
    auto executor = co_await asio::this_coro::executor;
    const std::string port_text = std::to_string(endpoint.port);

    tcp::resolver resolver(executor);
    asio::steady_timer resolve_timer(executor, settings.resolve_timeout);
    bool resolve_timed_out = false;
    resolve_timer.async_wait([&resolver, &resolve_timed_out](error_code ec) {
        if (ec) return;
        resolve_timed_out = true;
        resolver.cancel();
    });
    auto [resolve_ec, results] = co_await resolver.async_resolve(endpoint.host, port_text, kAwait);
    resolve_timer.cancel();
    if (resolve_timed_out) co_return send_request_failed(endpoint, "The operation timed out");
    if (resolve_ec) co_return send_request_failed(endpoint, why(resolve_ec));

    if (endpoint.tls) {
        tls_context.set_verify_mode(ssl::verify_peer);
        error_code ca_ec;
        const std::string ca = ca_file_setting(settings);
        if (!ca.empty())
            tls_context.load_verify_file(ca, ca_ec);
        else
            tls_context.set_default_verify_paths(ca_ec);
        if (ca_ec) co_return send_request_failed(endpoint, why(ca_ec));
        tls.emplace(executor, tls_context);
    } else {
        plain.emplace(executor);
    }

    beast::tcp_stream& stream = tcp_layer();
    stream.expires_after(settings.connect_timeout);
    auto [connect_ec, connected] = co_await stream.async_connect(results, kAwait);
    (void)connected;
    if (connect_ec) co_return send_request_failed(endpoint, why(connect_ec));
    error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);

    if (tls) {
        auto& tls_layer = tls->next_layer();
        // The name goes into the handshake (SNI) and is checked against the certificate.
        if (!SSL_set_tlsext_host_name(tls_layer.native_handle(), endpoint.host.c_str()))
            co_return send_request_failed(endpoint, "Could not set the TLS server name");
        tls_layer.set_verify_callback(ssl::host_name_verification(endpoint.host));
        stream.expires_after(settings.connect_timeout);
        auto [tls_ec] = co_await tls_layer.async_handshake(ssl::stream_base::client, kAwait);
        if (tls_ec) co_return send_request_failed(endpoint, why(tls_ec));
    }

    // From here on the WebSocket's own timers apply, not the TCP stream's.
    stream.expires_never();
    std::string host_header = endpoint.host;
    if (endpoint.port != (endpoint.tls ? 443 : 80)) host_header += ":" + port_text;
    websocket::response_type response;
    with_stream([&](auto& ws) {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = settings.receive_timeout;
        timeouts.idle_timeout = settings.receive_timeout;
        timeouts.keep_alive_pings = false;
        ws.set_option(timeouts);
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(beast::http::field::user_agent, std::string(kWsUserAgent));
        }));
        ws.read_message_max(settings.message_max);
        ws.auto_fragment(false);
    });
    error_code handshake_ec;
    if (tls) {
        auto [ec] = co_await tls->async_handshake(response, host_header, endpoint.path, kAwait);
        handshake_ec = ec;
    } else {
        auto [ec] = co_await plain->async_handshake(response, host_header, endpoint.path, kAwait);
        handshake_ec = ec;
    }
    // Beast reads the answer and refuses anything but 101 Switching Protocols.
    if (handshake_ec == websocket::error::upgrade_declined)
        co_return "WinHttpWebSocketCompleteUpgrade failed on " + endpoint.host + ":" + port_text +
            " (server did not return 101)";
    if (handshake_ec) co_return "WinHttpReceiveResponse failed: " + why(handshake_ec);
    co_return std::string();
}

Result<std::shared_ptr<WsClient>> WsClient::connect(const WsEndpoint& endpoint,
                                                    const WsClientSettings& settings) {
    auto impl = std::make_shared<Impl>(endpoint, settings);
    impl->thread = std::thread([raw = impl.get()] { raw->io.run(); });
    std::shared_ptr<WsClient> client(new WsClient(impl));
    const std::string failure = impl->on_io<std::string>([raw = impl.get()](auto promise) {
        asio::co_spawn(raw->io, raw->open(),
                       [promise](std::exception_ptr error, std::string failure) {
                           if (error) failure = "WinHttpReceiveResponse failed: internal error";
                           promise->set_value(std::move(failure));
                       });
    });
    if (!failure.empty()) {
        impl->closed = true;  // nothing to send a close frame on
        return fail(failure);
    }
    return client;
}

WsClient::~WsClient() {
    close();
    // Every pending operation ends once the socket is gone, and the stream's
    // own timers go with it; then run() returns.
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->close_timer.cancel();
        impl->drop_connection();
        impl->plain.reset();
        impl->tls.reset();
    });
    impl_->work.reset();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<WsMessage> WsClient::recv_message() {
    std::lock_guard lock(impl_->receive_lock);
    struct Outcome {
        error_code ec;
        bool text = false;
    };
    Impl* impl = impl_.get();
    impl->buffer.clear();
    const Outcome got = impl->on_io<Outcome>([impl](auto promise) {
        impl->with_stream([&](auto& ws) {
            ws.async_read(impl->buffer, [promise, &ws](error_code ec, size_t) {
                promise->set_value(Outcome{ec, ws.got_text()});
            });
        });
    });
    if (got.ec == websocket::error::closed || (got.ec && impl->closed.load()))
        return WsMessage{WsMessage::Kind::Close, {}, {}};
    if (got.ec == websocket::error::message_too_big) return fail(std::string(kErrWsMessageTooBig));
    if (got.ec) return fail("WinHttpWebSocketReceive error " + why(got.ec));
    const auto data = impl->buffer.cdata();
    const auto* begin = static_cast<const uint8_t*>(data.data());
    WsMessage message;
    if (got.text) {
        message.kind = WsMessage::Kind::Text;
        message.text.assign(reinterpret_cast<const char*>(begin), data.size());
    } else {
        message.kind = WsMessage::Kind::Binary;
        message.bytes.assign(begin, begin + data.size());
    }
    impl->buffer.clear();
    // One message of several MiB should not pin that much for the whole session.
    if (impl->buffer.capacity() > (1u << 20)) impl->buffer.shrink_to_fit();
    return message;
}

namespace {

Status send_message(WsClient::Impl* impl, const void* data, size_t size, bool text);

}  // namespace

Status WsClient::send_text(std::string_view text) {
    return send_message(impl_.get(), text.data(), text.size(), true);
}

Status WsClient::send_binary(std::span<const uint8_t> bytes) {
    return send_message(impl_.get(), bytes.data(), bytes.size(), false);
}

namespace {

Status send_message(WsClient::Impl* impl, const void* data, size_t size, bool text) {
    const char* kind = text ? "text" : "binary";
    // The caller's bytes stay valid while it waits here.
    const error_code ec = impl->on_io<error_code>([impl, data, size, text](auto promise) {
        auto timer = std::make_shared<asio::steady_timer>(impl->io, impl->settings.send_timeout);
        // A host that stops reading must not hold the sender for ever.
        timer->async_wait([impl](error_code e) {
            if (!e) impl->drop_connection();
        });
        impl->with_stream([&](auto& ws) {
            ws.text(text);
            ws.async_write(asio::buffer(data, size), [promise, timer](error_code e, size_t) {
                timer->cancel();
                promise->set_value(e);
            });
        });
    });
    if (ec) return fail(std::string("WinHttpWebSocketSend(") + kind + ") error " + why(ec));
    return ok();
}

}  // namespace

void WsClient::close() {
    if (impl_->closed.exchange(true)) return;
    Impl* impl = impl_.get();
    impl->on_io<bool>([impl](auto promise) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        impl->close_timer.expires_after(impl->settings.close_grace);
        impl->close_timer.async_wait([impl, promise, done](error_code ec) {
            if (ec) return;
            // The close frame is stuck behind a send (or the host never answers it).
            impl->drop_connection();
            if (!done->exchange(true)) promise->set_value(true);
        });
        impl->with_stream([&](auto& ws) {
            ws.async_close(websocket::close_code::normal, [impl, promise, done](error_code) {
                impl->close_timer.cancel();
                if (!done->exchange(true)) promise->set_value(true);
            });
        });
    });
}

bool WsClient::closed() const {
    return impl_->closed.load();
}

}  // namespace vh::client
