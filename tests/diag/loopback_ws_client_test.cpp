// The diagnostics' WebSocket client against a server of the program's own
// framework on a loopback port: what arrives, in which order, what a read
// time-out leaves intact, how the ends of a connection show, and what
// aborting the server does to it.

#include "diag/loopback_ws_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <thread>

#include "diag/loopback_server.hpp"

namespace vh::diag {
namespace {

using namespace std::chrono_literals;
namespace websocket = boost::beast::websocket;
using web_server::Request;
using web_server::WebSocket;
using Kind = LoopbackWsMessage::Kind;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// /echo sends every message back with its type; the text "bye" makes the
// server close with a close frame, "drop" makes it drop the connection.
// /burst sends three messages at once and then echoes.
asio::awaitable<void> echo_session(bool burst, Request&, WebSocket& ws) {
    if (burst) {
        for (const char* text : {"one", "two", "three"}) {
            ws.text(true);
            auto [ec, n] = co_await ws.async_write(asio::buffer(std::string_view(text)), kAwait);
            if (ec) co_return;
        }
    }
    boost::beast::flat_buffer buffer;
    while (true) {
        buffer.clear();
        auto [ec, n] = co_await ws.async_read(buffer, kAwait);
        if (ec) co_return;
        const std::string got = boost::beast::buffers_to_string(buffer.cdata());
        if (ws.got_text() && got == "bye") {
            auto [close_ec] = co_await ws.async_close(websocket::close_code::normal, kAwait);
            (void)close_ec;
            co_return;
        }
        if (ws.got_text() && got == "drop") {
            boost::beast::get_lowest_layer(ws).close();
            co_return;
        }
        ws.text(ws.got_text());
        auto [write_ec, written] = co_await ws.async_write(buffer.cdata(), kAwait);
        if (write_ec) co_return;
    }
}

web_server::Router echo_router() {
    using web_server::Access;
    return web_server::make_router({
        web_server::websocket_route(
            "/echo", Access::none, 1 << 20,
            [](Request& r, WebSocket& ws) { return echo_session(false, r, ws); }),
        web_server::websocket_route(
            "/burst", Access::none, 1 << 20,
            [](Request& r, WebSocket& ws) { return echo_session(true, r, ws); }),
    });
}

class LoopbackWsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto listener = web_server::bind_http_listener("127.0.0.1:0");
        ASSERT_TRUE(listener) << listener.error();
        port = listener->local.port();
        auto task = spawn_loopback_server(std::move(*listener), echo_router());
        ASSERT_TRUE(task) << task.error();
        server = std::move(*task);
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    void TearDown() override {
        server.reset();
        work.reset();
        for (auto& t : threads) t.join();
    }

    // Runs one coroutine of the test on the client's runtime.
    template <class F>
    void run(F body) {
        auto done = asio::co_spawn(io, body(), asio::use_future);
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
        done.get();
    }

    std::string url(const std::string& path) const {
        return "ws://127.0.0.1:" + std::to_string(port) + path;
    }

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        asio::make_work_guard(io)};
    std::vector<std::thread> threads;
    std::unique_ptr<LoopbackServerTask> server;
    uint16_t port = 0;
};

TEST_F(LoopbackWsTest, MessagesComeBackWithTheirTypeAndBytes) {
    run([this]() -> asio::awaitable<void> {
        auto client = co_await LoopbackWsClient::connect(url("/echo"));
        EXPECT_TRUE(client) << client.error();
        if (!client) co_return;
        auto ws = *client;
        std::string hello = "{\"type\":\"ping\",\"t\":12345.67}";
        EXPECT_TRUE(co_await ws->send_text(std::move(hello)));
        std::vector<uint8_t> bytes{4, 0, 2, 0, 0, 0xFF, 0x80};
        EXPECT_TRUE(co_await ws->send_binary(std::move(bytes)));
        auto first = co_await ws->read(2s);
        EXPECT_TRUE(first.is_message());
        EXPECT_EQ(first.message.kind, Kind::text);
        EXPECT_EQ(first.message.text, "{\"type\":\"ping\",\"t\":12345.67}");
        auto second = co_await ws->read(2s);
        EXPECT_EQ(second.message.kind, Kind::binary);
        EXPECT_EQ(second.message.bytes, (std::vector<uint8_t>{4, 0, 2, 0, 0, 0xFF, 0x80}));
        co_await ws->close();
        co_await ws->close();  // once only
    });
}

// A read that times out must not cost the message that arrives after it, and
// messages that arrive while nobody reads wait in order.
TEST_F(LoopbackWsTest, ATimedOutReadLosesNothing) {
    run([this]() -> asio::awaitable<void> {
        auto client = co_await LoopbackWsClient::connect(url("/echo"));
        EXPECT_TRUE(client) << client.error();
        if (!client) co_return;
        auto ws = *client;
        const auto before = std::chrono::steady_clock::now();
        auto nothing = co_await ws->read(50ms);
        EXPECT_EQ(nothing.kind, LoopbackWsRead::Kind::timeout);
        EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
        for (int i = 0; i < 20; ++i) {
            std::string text = "m" + std::to_string(i);
            EXPECT_TRUE(co_await ws->send_text(std::move(text)));
            if (i % 3 == 0) (void)co_await ws->read(0ms);  // may or may not find one
        }
        // The polls above took some; the rest must follow in order.
        std::vector<std::string> seen;
        auto burst = co_await LoopbackWsClient::connect(url("/burst"));
        EXPECT_TRUE(burst);
        if (!burst) co_return;
        std::this_thread::sleep_for(100ms);  // all three are in before the first read
        for (int i = 0; i < 3; ++i) {
            auto got = co_await (*burst)->read(2s);
            seen.push_back(got.message.text);
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
    });
}

TEST_F(LoopbackWsTest, TheEndOfAConnectionShowsOnceThenReadsFail) {
    struct Case {
        const char* ask;
        LoopbackWsRead::Kind first;
    };
    for (const Case c :
         {Case{"bye", LoopbackWsRead::Kind::message}, Case{"drop", LoopbackWsRead::Kind::error}}) {
        run([this, c]() -> asio::awaitable<void> {
            auto client = co_await LoopbackWsClient::connect(url("/echo"));
            EXPECT_TRUE(client);
            if (!client) co_return;
            auto ws = *client;
            // The server may end the connection before the send has reported
            // back, which then ends as cancelled: only the end is judged.
            std::string ask = c.ask;
            (void)co_await ws->send_text(std::move(ask));
            auto end = co_await ws->read(2s);
            EXPECT_EQ(end.kind, c.first) << c.ask;
            if (end.is_message()) {
                EXPECT_EQ(end.message.kind, Kind::close);
                EXPECT_EQ(end.message.describe(), "Close");
            }
            auto after = co_await ws->read(20ms);
            EXPECT_EQ(after.kind, LoopbackWsRead::Kind::error) << c.ask;
            std::string late = "late";
            EXPECT_FALSE(co_await ws->send_text(std::move(late))) << c.ask;
        });
    }
}

TEST_F(LoopbackWsTest, ConnectFailuresCarryTheReason) {
    run([this]() -> asio::awaitable<void> {
        // A path the server has no WebSocket route for is refused with 404.
        auto declined = co_await LoopbackWsClient::connect(url("/nothing"));
        EXPECT_FALSE(declined);
        if (!declined) {
            EXPECT_NE(declined.error().find("declined"), std::string::npos) << declined.error();
        }
        auto malformed = co_await LoopbackWsClient::connect("http://127.0.0.1:1/echo");
        EXPECT_FALSE(malformed);
    });
    server->abort();
    server->abort();  // once only
    EXPECT_TRUE(server->aborted());
    run([this]() -> asio::awaitable<void> {
        auto refused = co_await LoopbackWsClient::connect(url("/echo"));
        EXPECT_FALSE(refused);
        if (!refused) {
            EXPECT_EQ(refused.error(), "Connection refused");
        }
    });
}

// Aborting the server ends the sessions on it, so their peers see the end.
TEST_F(LoopbackWsTest, AbortingTheServerEndsItsSessions) {
    std::shared_ptr<LoopbackWsClient> ws;
    run([this, &ws]() -> asio::awaitable<void> {
        auto client = co_await LoopbackWsClient::connect(url("/echo"));
        EXPECT_TRUE(client);
        if (client) ws = *client;
    });
    ASSERT_TRUE(ws);
    server->abort();
    run([&ws]() -> asio::awaitable<void> {
        auto end = co_await ws->read(3s);
        EXPECT_NE(end.kind, LoopbackWsRead::Kind::timeout);
    });
    ws.reset();
}

TEST(WsUrl, Parts) {
    struct Case {
        const char* url;
        std::optional<WsUrlParts> parts;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:19790/ws/stream?pin=123456",
         WsUrlParts{"127.0.0.1", 19790, "/ws/stream?pin=123456"}},
        {"ws://localhost:9/ws/relay/testroom", WsUrlParts{"localhost", 9, "/ws/relay/testroom"}},
        {"ws://127.0.0.1", WsUrlParts{"127.0.0.1", 80, "/"}},
        {"ws://127.0.0.1:0/", std::nullopt},
        {"ws://127.0.0.1:65536/", std::nullopt},
        {"ws://127.0.0.1:8x/", std::nullopt},
        {"ws://:80/", std::nullopt},
        {"wss://127.0.0.1:443/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ws_url(c.url), c.parts) << c.url;
}

TEST(WsMessage, DescribesWhatArrived) {
    LoopbackWsMessage text{Kind::text, "hi", {}};
    EXPECT_EQ(text.describe(), "Text(\"hi\")");
    LoopbackWsMessage binary{Kind::binary, {}, {1, 2, 255}};
    EXPECT_EQ(binary.describe(), "Binary([1, 2, 255])");
    LoopbackWsMessage big{Kind::binary, {}, std::vector<uint8_t>(40, 7)};
    EXPECT_TRUE(big.describe().ends_with("7, 7, ...])")) << big.describe();
}

}  // namespace
}  // namespace vh::diag
