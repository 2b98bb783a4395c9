#include "diag/loopback_ws_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <optional>

namespace vh::diag {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds kCloseWait{1000};
constexpr std::size_t kDescribeBytes = 32;

}  // namespace

struct LoopbackWsClient::Impl {
    using Strand = asio::strand<asio::any_io_executor>;

    explicit Impl(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), ws(strand) {}

    Strand strand;
    websocket::stream<beast::tcp_stream> ws;

    // Everything below is touched on the strand only.
    std::deque<LoopbackWsMessage> arrived;
    bool ended = false;           // the background read has stopped for good
    bool end_reported = false;    // the Close (or the failure) has been handed out once
    bool ended_by_close = false;  // the server closed with a close frame
    std::string end_error;
    asio::steady_timer* waiting_reader = nullptr;

    bool writing = false;
    bool close_asked = false;
    std::vector<asio::steady_timer*> waiting_writers;
};

namespace {

using Impl = LoopbackWsClient::Impl;

void wake_reader(Impl& impl) {
    if (impl.waiting_reader) impl.waiting_reader->cancel();
}

asio::awaitable<void> read_loop(std::shared_ptr<Impl> impl) {
    beast::flat_buffer buffer;
    while (true) {
        buffer.clear();
        auto [ec, bytes] = co_await impl->ws.async_read(buffer, kAwait);
        (void)bytes;
        if (ec) {
            impl->ended = true;
            impl->ended_by_close = ec == websocket::error::closed;
            impl->end_error = ec.message();
            wake_reader(*impl);
            co_return;
        }
        LoopbackWsMessage message;
        const auto data = buffer.cdata();
        const auto* first = static_cast<const char*>(data.data());
        if (impl->ws.got_text()) {
            message.kind = LoopbackWsMessage::Kind::text;
            message.text.assign(first, data.size());
        } else {
            message.kind = LoopbackWsMessage::Kind::binary;
            message.bytes.assign(first, first + data.size());
        }
        impl->arrived.push_back(std::move(message));
        wake_reader(*impl);
    }
}

asio::awaitable<Status> connect_on_strand(std::shared_ptr<Impl> impl, WsUrlParts parts) {
    tcp::resolver resolver(impl->strand);
    const std::string service = std::to_string(parts.port);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(parts.host, service, kAwait);
    if (resolve_ec) co_return fail(resolve_ec.message());

    auto& tcp_layer = beast::get_lowest_layer(impl->ws);
    tcp_layer.expires_after(kLoopbackWsConnectTimeout);
    auto [connect_ec, endpoint] = co_await tcp_layer.async_connect(endpoints, kAwait);
    (void)endpoint;
    if (connect_ec) co_return fail(connect_ec.message());
    boost::system::error_code ignored;
    tcp_layer.socket().set_option(tcp::no_delay(true), ignored);
    // From here the WebSocket layer keeps its own time: a bounded handshake
    // (and close), no idle limit, since the callers judge their own waits.
    tcp_layer.expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kLoopbackWsConnectTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    impl->ws.set_option(timeouts);
    impl->ws.read_message_max(kLoopbackWsMessageMax);
    impl->ws.auto_fragment(false);

    const std::string host = parts.host + ":" + service;
    auto [handshake_ec] = co_await impl->ws.async_handshake(host, parts.target, kAwait);
    if (handshake_ec) co_return fail(handshake_ec.message());
    co_return ok();
}

asio::awaitable<LoopbackWsRead> read_on_strand(std::shared_ptr<Impl> impl,
                                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (!impl->arrived.empty()) {
            LoopbackWsRead got{LoopbackWsRead::Kind::message, std::move(impl->arrived.front()), {}};
            impl->arrived.pop_front();
            co_return got;
        }
        if (impl->ended && !impl->end_reported) {
            impl->end_reported = true;
            if (impl->ended_by_close)
                co_return LoopbackWsRead{LoopbackWsRead::Kind::message, LoopbackWsMessage{}, {}};
            co_return LoopbackWsRead{LoopbackWsRead::Kind::error, {}, impl->end_error};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // After the end a read waits out its time like any other, so a
            // polling loop does not spin on a dead connection.
            if (impl->ended)
                co_return LoopbackWsRead{LoopbackWsRead::Kind::error, {}, impl->end_error};
            co_return LoopbackWsRead{LoopbackWsRead::Kind::timeout, {}, {}};
        }
        asio::steady_timer wait(impl->strand, deadline);
        if (!impl->ended) impl->waiting_reader = &wait;
        auto [ec] = co_await wait.async_wait(kAwait);
        (void)ec;
        if (impl->waiting_reader == &wait) impl->waiting_reader = nullptr;
    }
}

// Waits until no other send or close is writing, then claims the stream.
asio::awaitable<void> claim_writer(const std::shared_ptr<Impl>& impl) {
    while (impl->writing) {
        asio::steady_timer wait(impl->strand, asio::steady_timer::time_point::max());
        impl->waiting_writers.push_back(&wait);
        auto [ec] = co_await wait.async_wait(kAwait);
        (void)ec;
        std::erase(impl->waiting_writers, &wait);
    }
    impl->writing = true;
}

void release_writer(Impl& impl) {
    impl.writing = false;
    for (auto* waiter : impl.waiting_writers) waiter->cancel();
}

asio::awaitable<Status> send_on_strand(std::shared_ptr<Impl> impl, bool text,
                                       std::vector<uint8_t> bytes) {
    co_await claim_writer(impl);
    Status result = ok();
    if (impl->close_asked || impl->ended) {
        result = fail(impl->ended ? impl->end_error : std::string("the connection is closing"));
    } else {
        impl->ws.text(text);
        auto [ec, written] = co_await impl->ws.async_write(asio::buffer(bytes), kAwait);
        (void)written;
        if (ec) result = fail(ec.message());
    }
    release_writer(*impl);
    co_return result;
}

asio::awaitable<void> close_on_strand(std::shared_ptr<Impl> impl) {
    if (impl->close_asked) co_return;
    impl->close_asked = true;
    co_await claim_writer(impl);
    if (!impl->ended) {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kCloseWait;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        impl->ws.set_option(timeouts);
        auto [ec] = co_await impl->ws.async_close(websocket::close_code::normal, kAwait);
        (void)ec;
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(impl->ws).socket().close(ignored);
    release_writer(*impl);
}

}  // namespace

std::string LoopbackWsMessage::describe() const {
    switch (kind) {
        case Kind::text:
            return "Text(\"" + text + "\")";
        case Kind::binary: {
            std::string out = "Binary([";
            for (std::size_t i = 0; i < bytes.size() && i < kDescribeBytes; ++i) {
                if (i) out += ", ";
                out += std::to_string(bytes[i]);
            }
            if (bytes.size() > kDescribeBytes) out += ", ...";
            return out + "])";
        }
        case Kind::close:
            break;
    }
    return "Close";
}

std::optional<WsUrlParts> parse_ws_url(std::string_view url) {
    constexpr std::string_view scheme = "ws://";
    if (!url.starts_with(scheme)) return std::nullopt;
    url.remove_prefix(scheme.size());
    const std::size_t slash = url.find('/');
    const std::string_view authority = url.substr(0, slash);
    WsUrlParts parts;
    parts.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        parts.host = std::string(authority);
        parts.port = 80;
    } else {
        parts.host = std::string(authority.substr(0, colon));
        const std::string_view digits = authority.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        parts.port = static_cast<uint16_t>(value);
    }
    if (parts.host.empty()) return std::nullopt;
    return parts;
}

asio::awaitable<Result<std::shared_ptr<LoopbackWsClient>>> LoopbackWsClient::connect(
    std::string url) {
    auto parts = parse_ws_url(url);
    if (!parts) co_return fail("invalid WebSocket URL: " + url);
    const auto executor = co_await asio::this_coro::executor;
    auto impl = std::make_shared<Impl>(executor);
    auto op = connect_on_strand(impl, std::move(*parts));
    Status connected = co_await asio::co_spawn(impl->strand, std::move(op), asio::use_awaitable);
    if (!connected) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(impl->ws).socket().close(ignored);
        co_return std::move(connected).take_error();
    }
    asio::co_spawn(impl->strand, read_loop(impl), asio::detached);
    co_return std::make_shared<LoopbackWsClient>(std::move(impl));
}

asio::awaitable<LoopbackWsRead> LoopbackWsClient::read(std::chrono::milliseconds timeout) {
    auto op = read_on_strand(impl_, timeout);
    co_return co_await asio::co_spawn(impl_->strand, std::move(op), asio::use_awaitable);
}

asio::awaitable<Status> LoopbackWsClient::send_text(std::string text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    auto op = send_on_strand(impl_, true, std::move(bytes));
    co_return co_await asio::co_spawn(impl_->strand, std::move(op), asio::use_awaitable);
}

asio::awaitable<Status> LoopbackWsClient::send_binary(std::vector<uint8_t> bytes) {
    auto op = send_on_strand(impl_, false, std::move(bytes));
    co_return co_await asio::co_spawn(impl_->strand, std::move(op), asio::use_awaitable);
}

asio::awaitable<void> LoopbackWsClient::close() {
    auto op = close_on_strand(impl_);
    co_await asio::co_spawn(impl_->strand, std::move(op), asio::use_awaitable);
}

LoopbackWsClient::~LoopbackWsClient() {
    // The background read holds the stream; ending the socket ends it.
    asio::post(impl_->strand, [impl = impl_] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(impl->ws).socket().close(ignored);
    });
}

}  // namespace vh::diag
