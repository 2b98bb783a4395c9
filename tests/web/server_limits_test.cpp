// What a peer may hold of the server: bodies that stall or trickle end with
// 408, connections are counted per address and in all, failures inside a
// handler never reach the peer as text, and frames sent together with the
// WebSocket upgrade reach the session. Served on loopback with short limits;
// "from the network" is a second network namespace.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "running_server.hpp"
#include "support/peer_netns.hpp"
#include "web/body_pace.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {
namespace {

using namespace std::chrono_literals;
using test::RunningServer;
namespace net = boost::asio;

struct Flag {
    bool on = false;
};
Result<Flag> read_flag(const json::Value& v) {
    auto f = json::Fields::open(v, "struct Flag", {"on"});
    if (!f) return std::move(f).take_error();
    auto on = f->required("on", json::read_bool);
    if (!on) return std::move(on).take_error();
    return Flag{*on};
}

// Reads the whole upload; the reply tells how it ended.
asio::awaitable<Reply> read_all(Request& r) {
    uint64_t total = 0;
    while (true) {
        auto piece = co_await r.body_stream->next();
        if (!piece) co_return Reply::text(http::status::bad_request, piece.error());
        if (!*piece) break;
        total += (*piece)->size();
    }
    co_return Reply::generic_json({{"total", total}});
}

asio::awaitable<void> echo(Request&, WebSocket& ws) {
    boost::beast::flat_buffer buffer;
    while (true) {
        auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        ws.text(ws.got_text());
        auto [wec, wn] =
            co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
        buffer.consume(buffer.size());
    }
}

asio::awaitable<Reply> throws(Request&) {
    throw std::runtime_error("assign: Bad file descriptor");
    co_return Reply::empty(http::status::ok);
}

asio::awaitable<Reply> throws_on_pool(Request& r) {
    auto work = []() -> int { throw std::system_error(EBADF, std::system_category(), "assign"); };
    const int never = co_await on_blocking_pool(r, std::move(work));
    co_return Reply::generic_json({{"value", never}});
}

Router limits_router() {
    std::vector<Route> t;
    t.push_back(json_route<Flag>(http::verb::post, "/t/json", Access::none, read_flag,
                                 [](Request&, Flag f) -> asio::awaitable<Reply> {
                                     co_return Reply::generic_json({{"on", f.on}});
                                 }));
    t.push_back(stream_route(http::verb::post, "/t/upload", Access::none, read_all));
    t.push_back(route(http::verb::get, "/t/status", Access::administrator,
                      [](Request&) -> asio::awaitable<Reply> {
                          co_return Reply::generic_json({{"ok", true}});
                      }));
    t.push_back(route(http::verb::get, "/t/throws", Access::none, throws));
    t.push_back(route(http::verb::get, "/t/throws_on_pool", Access::none, throws_on_pool));
    t.push_back(websocket_route("/t/ws", Access::none, 1024, echo));
    return make_router(std::move(t));
}

ServerLimits short_limits() {
    ServerLimits l;
    l.head_timeout = 2s;
    l.body_idle_timeout = 300ms;
    l.body_min_bytes_per_second = 200;
    return l;
}

// A raw client socket, from a loopback source address of its choice or from
// a socket opened in the peer namespace.
class Client {
  public:
    Client(const std::string& source, uint16_t port) : socket_(io_) {
        boost::system::error_code ec;
        socket_.open(net::ip::tcp::v4(), ec);
        if (!ec && !source.empty()) socket_.bind({net::ip::make_address(source), 0}, ec);
        if (!ec) socket_.connect({net::ip::make_address("127.0.0.1"), port}, ec);
        connected_ = !ec;
    }
    Client(int peer_fd, const std::string& to, uint16_t port) : socket_(io_) {
        boost::system::error_code ec;
        socket_.assign(net::ip::tcp::v4(), peer_fd, ec);
        if (!ec) socket_.connect({net::ip::make_address(to), port}, ec);
        connected_ = !ec;
    }
    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        boost::system::error_code ec;
        net::write(socket_, net::buffer(bytes), ec);
        return !ec;
    }
    // Everything until the server closes, or until `wait` passes.
    std::string read_until_closed(std::chrono::milliseconds wait = 5s) {
        set_receive_timeout(wait);
        std::string got;
        char chunk[4096];
        while (true) {
            const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }
    // True when the server ends the connection within `wait` without a byte.
    bool closed_at_once(std::chrono::milliseconds wait = 2s) {
        set_receive_timeout(wait);
        char byte;
        const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    net::ip::tcp::socket& socket() { return socket_; }

  private:
    void set_receive_timeout(std::chrono::milliseconds wait) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    net::io_context io_;
    net::ip::tcp::socket socket_;
    bool connected_ = false;
};

unsigned status_of(const std::string& reply) {
    if (reply.size() < 12 || !reply.starts_with("HTTP/1.1 ")) return 0;
    return static_cast<unsigned>(std::atoi(reply.substr(9, 3).c_str()));
}

std::string body_of(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

TEST(ServerLimits, StalledOrTricklingBodiesEndWith408) {
    RunningServer server(limits_router(), "127.0.0.1:0", short_limits());
    const std::string host = "Host: " + server.authority() + "\r\n";
    const struct {
        const char* name;
        std::string head;
        std::string first;  // sent with the head
        std::string drip;   // then one byte of it at a time, `gap` apart
        std::chrono::milliseconds gap;
        unsigned status;
    } cases[] = {
        // A JSON body shorter than its Content-Length: never finished.
        {"short json",
         "POST /t/json HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 40\r\n\r\n",
         "{\"on\":true}", "", 0ms, 408},
        {"stalled upload", "POST /t/upload HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n",
         std::string(1000, 'x'), "", 0ms, 408},
        {"stalled chunked upload",
         "POST /t/upload HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", "5\r\nabcde",
         "", 0ms, 408},
        // A byte every 100 ms never waits 300 ms, but falls below 200 bytes
        // a second once the first 300 ms of waiting have passed.
        {"trickled upload", "POST /t/upload HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n",
         "", std::string(40, 'x'), 100ms, 408},
        {"trickled json",
         "POST /t/json HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 60\r\n\r\n",
         "{\"on\":", std::string(40, ' '), 100ms, 408},
        // Bodies that keep their pace are read to the end.
        {"whole json",
         "POST /t/json HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n",
         "{\"on\":true}", "", 0ms, 200},
        // 100 bytes earn 500 ms of waiting at 200 bytes a second.
        {"paced upload",
         "POST /t/upload HTTP/1.1\r\n" + host + "Content-Length: 104\r\nConnection: close\r\n\r\n",
         std::string(100, 'x'), "abcd", 100ms, 200},
    };
    for (const auto& c : cases) {
        Client client("", server.port());
        ASSERT_TRUE(client.connected()) << c.name;
        ASSERT_TRUE(client.send(c.head + c.first)) << c.name;
        const auto started = std::chrono::steady_clock::now();
        for (char byte : c.drip) {
            std::this_thread::sleep_for(c.gap);
            if (!client.send(std::string(1, byte))) break;  // answered already
        }
        const std::string reply = client.read_until_closed();
        EXPECT_EQ(status_of(reply), c.status) << c.name << ": " << reply;
        if (c.status == 408) {
            // Ended by the limits, well before the client gave up.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.name;
            EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
        }
    }
}

TEST(BodyPace, IdleLimitAndAverageRate) {
    const struct {
        uint64_t rate;
        std::chrono::milliseconds waited;
        uint64_t bytes;
        std::chrono::milliseconds next;  // the longest next wait (<= 0: too slow)
    } cases[] = {
        {0, 0ms, 0, 300ms},          // only the idle limit
        {0, 100'000ms, 1, 300ms},    // without a rate, any total wait passes
        {200, 0ms, 0, 300ms},        // the grace of one idle limit
        {200, 200ms, 0, 100ms},      // the grace being used up
        {200, 300ms, 0, 0ms},        // nothing came within the grace
        {200, 300ms, 20, 100ms},     // 20 bytes earned 100 ms
        {200, 1000ms, 100, -200ms},  // 1 s for 100 bytes: half the rate
        {200, 1000ms, 1000, 300ms},  // well ahead: the idle limit again
    };
    for (const auto& c : cases) {
        BodyPace pace;
        pace.idle_limit = 300ms;
        pace.min_bytes_per_second = c.rate;
        pace.record(c.waited, c.bytes);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(pace.next_wait()), c.next)
            << c.rate << " " << c.waited.count() << " " << c.bytes;
    }
}

// As the administrator's browser sends it (the server may listen on 0.0.0.0).
std::string status_request(const RunningServer& server) {
    return "GET /t/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
           "\r\nConnection: close\r\n\r\n";
}

TEST(ServerLimits, ConnectionsAreCountedPerAddress) {
    ServerLimits limits = short_limits();
    limits.head_timeout = 10s;  // idle connections stay until the test ends
    limits.connections_per_address = 4;
    RunningServer server(limits_router(), "127.0.0.1:0", limits);

    // Four idle connections from one address are held; the fifth is closed
    // before anything is read.
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Client>("127.0.0.2", server.port()));
        ASSERT_TRUE(held.back()->connected());
    }
    std::this_thread::sleep_for(100ms);  // the server has taken them
    Client fifth("127.0.0.2", server.port());
    ASSERT_TRUE(fifth.connected());
    EXPECT_TRUE(fifth.closed_at_once());

    // The administrator, from another address, is answered meanwhile.
    Client admin("127.0.0.1", server.port());
    ASSERT_TRUE(admin.send(status_request(server)));
    EXPECT_EQ(status_of(admin.read_until_closed()), 200u);

    // A place freed is a place taken again.
    held.pop_back();
    std::this_thread::sleep_for(200ms);
    Client again("127.0.0.2", server.port());
    ASSERT_TRUE(again.send(status_request(server)));
    EXPECT_EQ(status_of(again.read_until_closed()), 200u);
}

TEST(ServerLimits, ConnectionsFromTheNetworkAreCountedAndTheAdministratorIsAnswered) {
    VH_REQUIRE_PEER_NAMESPACE(peer);
    const struct {
        const char* name;
        std::size_t per_address;
        std::size_t total;
    } cases[] = {
        {"per address", 3, 100},
        // Strangers take every place; loopback keeps a reserve.
        {"in all", 100, 3},
    };
    for (const auto& c : cases) {
        ServerLimits limits = short_limits();
        limits.head_timeout = 10s;
        limits.connections_per_address = c.per_address;
        limits.connections_total = c.total;
        RunningServer server(limits_router(), "0.0.0.0:0", limits);
        std::vector<std::unique_ptr<Client>> held;
        for (int i = 0; i < 4; ++i) {
            const int fd = vh::testing::socket_in_peer(peer, AF_INET, SOCK_STREAM);
            ASSERT_GE(fd, 0) << c.name;
            held.push_back(std::make_unique<Client>(fd, peer.host_address, server.port()));
            ASSERT_TRUE(held.back()->connected()) << c.name;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(held.back()->closed_at_once()) << c.name;
        EXPECT_FALSE(held.front()->closed_at_once(200ms)) << c.name;

        Client admin("127.0.0.1", server.port());
        ASSERT_TRUE(admin.send(status_request(server))) << c.name;
        EXPECT_EQ(status_of(admin.read_until_closed()), 200u) << c.name;
    }
}

TEST(ServerLimits, FailuresInsideHandlersNeverReachThePeerAsText) {
    RunningServer server(limits_router(), "127.0.0.1:0", short_limits());
    for (const char* path : {"/t/throws", "/t/throws_on_pool"}) {
        Client client("", server.port());
        ASSERT_TRUE(client.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: " +
                                server.authority() + "\r\nConnection: close\r\n\r\n"));
        const std::string reply = client.read_until_closed();
        EXPECT_EQ(status_of(reply), 500u) << path;
        EXPECT_EQ(body_of(reply), "Internal Server Error") << path;
        EXPECT_EQ(reply.find("Bad file descriptor"), std::string::npos) << path;
        EXPECT_EQ(reply.find("assign"), std::string::npos) << path;
    }
}

// A masked client text frame of fewer than 126 bytes.
std::string client_frame(const std::string& payload) {
    std::string f;
    f += static_cast<char>(0x81);
    f += static_cast<char>(0x80 | payload.size());
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        f += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return f;
}

TEST(ServerLimits, FramesSentWithTheUpgradeReachTheSession) {
    RunningServer server(limits_router(), "127.0.0.1:0", short_limits());
    const std::string upgrade = "GET /t/ws HTTP/1.1\r\nHost: " + server.authority() +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const struct {
        const char* name;
        std::vector<std::string> messages;
    } cases[] = {
        {"one frame", {"xin chào"}},
        {"two frames", {"first", "second"}},
    };
    for (const auto& c : cases) {
        Client client("", server.port());
        std::string bytes = upgrade;
        for (const auto& m : c.messages) bytes += client_frame(m);
        ASSERT_TRUE(client.send(bytes)) << c.name;  // one write
        ::timeval tv{3, 0};
        ::setsockopt(client.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        net::streambuf in;
        boost::system::error_code ec;
        const std::size_t head = net::read_until(client.socket(), in, "\r\n\r\n", ec);
        ASSERT_FALSE(ec) << c.name;
        const std::string reply(net::buffers_begin(in.data()),
                                net::buffers_begin(in.data()) + static_cast<long>(head));
        in.consume(head);
        EXPECT_EQ(status_of(reply), 101u) << c.name;
        for (const auto& m : c.messages) {
            const std::size_t want = 2 + m.size();
            if (in.size() < want) {
                net::read(client.socket(), in, net::transfer_at_least(want - in.size()), ec);
            }
            ASSERT_FALSE(ec) << c.name << ": " << ec.message();
            const std::string frame(net::buffers_begin(in.data()),
                                    net::buffers_begin(in.data()) + static_cast<long>(want));
            in.consume(want);
            EXPECT_EQ(frame.substr(2), m) << c.name;
        }
    }
}

}  // namespace
}  // namespace vh::web_server
