// Who becomes a UDP peer, and what an address that is not one can make the
// host do: the receive loop on a real socket, viewers on several loopback
// addresses and one in the peer network namespace (a stranger on the LAN).
// Only an accepted hello registers; other packets from unknown addresses get
// at most their pong; a known peer's packets are taken once each; the caps on
// peers per address and in all; kicked and departed peers need a new hello.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "engine_fixture.hpp"
#include "eventually.hpp"
#include "host/session_udp_rx.hpp"
#include "protocol/byte_order.hpp"
#include "protocol/packet.hpp"
#include "support/peer_netns.hpp"

namespace vh::host {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Kinds = std::vector<uint8_t>;
using protocol::kind_value;
using protocol::PacketKind;

constexpr const char* kPin = "4711";

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// One viewer's socket: on a loopback address of its own, or in the peer
// namespace. It seals with its own counter, as a viewer does.
class Viewer {
  public:
    static std::unique_ptr<Viewer> on_loopback(std::array<uint8_t, 4> ip) {
        return adopt(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), ip);
    }
    static std::unique_ptr<Viewer> in_peer(const testing::PeerNamespace& peer) {
        return adopt(testing::socket_in_peer(peer, AF_INET, SOCK_DGRAM), {0, 0, 0, 0});
    }
    ~Viewer() {
        if (fd_ >= 0) close(fd_);
    }

    PeerAddress address() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        std::array<uint8_t, 4> ip;
        std::memcpy(ip.data(), &a.sin_addr, 4);
        return PeerAddress::ipv4(ip, ntohs(a.sin_port));
    }

    Bytes seal(PacketKind kind, const Bytes& payload, std::optional<uint32_t> seq = {}) {
        return protocol::encode_packet(kind_value(kind), seq ? *seq : next_seq++, 1, payload,
                                       cipher);
    }
    void send_raw(const Bytes& datagram, const PeerAddress& to) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to.port);
        std::memcpy(&a.sin_addr, to.ip.data(), 4);
        ASSERT_EQ(sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a),
                         sizeof a),
                  ssize_t(datagram.size()));
    }
    void send(PacketKind kind, const Bytes& payload, const PeerAddress& to) {
        send_raw(seal(kind, payload), to);
    }
    // The kinds of everything that comes within the wait (0: did not open).
    Kinds answers() {
        Kinds kinds;
        Bytes buffer(16384);
        for (;;) {
            const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
            if (got < 0) return kinds;
            const auto packet = protocol::decode_packet({buffer.data(), size_t(got)}, cipher);
            kinds.push_back(packet ? packet->kind : 0);
        }
    }

    protocol::SessionCipher cipher = protocol::SessionCipher::from_pin(kPin);
    uint32_t next_seq = protocol::kViewerSequenceBegin + 5000;

  private:
    Viewer() = default;
    static std::unique_ptr<Viewer> adopt(int fd, std::array<uint8_t, 4> ip) {
        if (fd < 0) return nullptr;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        std::memcpy(&local.sin_addr, ip.data(), 4);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return nullptr;
        }
        timeval wait{0, 120'000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        auto v = std::unique_ptr<Viewer>(new Viewer());
        v->fd_ = fd;
        return v;
    }
    int fd_ = -1;
};

Bytes nack_of_frame_5() {
    Bytes out(6 + 4);
    protocol::store_u32(out.data(), 5);
    protocol::store_u16(out.data() + 4, 2);
    protocol::store_u16(out.data() + 6, 0);
    protocol::store_u16(out.data() + 8, 1);
    return out;
}

Bytes neutral_pad() {
    gamepads::UniversalGamepadState state;
    const auto wire = gamepads::encode_pad_wire(state);
    return Bytes(wire.begin(), wire.end());
}

class UdpAdmissionTest : public testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        auto host = platform::UdpSocket::bind(PeerAddress::ipv4({0, 0, 0, 0}, 0));
        ASSERT_TRUE(host) << host.error();
        host_socket = *host;
        ASSERT_TRUE(host_socket->set_receive_timeout(25ms));
        host_port = host_socket->local_address()->port;
        auto thread = spawn_udp_receive_loop(
            {kPin, engine, host_socket, protocol::SessionCipher::from_pin(kPin)});
        ASSERT_TRUE(thread) << thread.error();
        loop = std::move(*thread);
        CachedVideoFrame frame{123456, 5, {}};
        for (uint8_t i = 0; i < 4; ++i) frame.payloads.push_back(Bytes(900, i));
        engine->frame_cache->with([&](auto& cache) { cache.push_back(frame); });
    }
    void TearDown() override {
        engine->stop->store(true);
        if (loop.joinable()) loop.join();
        EngineTest::TearDown();
    }

    PeerAddress host() const { return PeerAddress::ipv4({127, 0, 0, 1}, host_port); }
    size_t peers() const { return engine->udp_peers->copy().size(); }
    bool pad_plugged() {
        const auto events = bus_log->take();
        return std::any_of(events.begin(), events.end(),
                           [](const std::string& e) { return e.starts_with("plug"); });
    }

    std::shared_ptr<platform::UdpSocket> host_socket;
    uint16_t host_port = 0;
    std::thread loop;
};

// One table, run in order against one engine: who sends what, what comes
// back, and how many peers there are afterwards.
TEST_F(UdpAdmissionTest, OnlyAHelloRegistersAndEveryPacketIsTakenOnce) {
    auto viewer = Viewer::on_loopback({127, 0, 0, 2});
    auto stranger = Viewer::on_loopback({127, 0, 0, 3});
    ASSERT_TRUE(viewer && stranger);
    const Bytes recorded_nack = viewer->seal(PacketKind::Nack, nack_of_frame_5());
    const Bytes recorded_ping = viewer->seal(PacketKind::Ping, bytes("P"));
    const Bytes input = bytes(R"({"MouseMoveRel":{"dx":3,"dy":4}})");

    struct Row {
        const char* what;
        Viewer* from;
        std::function<Bytes()> datagram;
        Kinds answers;
        size_t peers;
    };
    Viewer* s = stranger.get();
    Viewer* v = viewer.get();
    const std::vector<Row> rows = {
        {"a stranger's ping gets its pong and no peer",
         s,
         [&] { return s->seal(PacketKind::Ping, bytes("P")); },
         {8},
         0},
        {"a stranger's NACK resends nothing",
         s,
         [&] { return s->seal(PacketKind::Nack, nack_of_frame_5()); },
         {},
         0},
        {"a stranger's keyframe request does nothing",
         s,
         [&] { return s->seal(PacketKind::KeyframeRequest, bytes("K")); },
         {},
         0},
        {"a stranger's input does nothing",
         s,
         [&] { return s->seal(PacketKind::MouseKb, input); },
         {},
         0},
        {"a stranger's pad state does nothing",
         s,
         [&] { return s->seal(PacketKind::PadState, neutral_pad()); },
         {},
         0},
        {"a viewer's recorded NACK sent by the stranger resends nothing",
         s,
         [&] { return recorded_nack; },
         {},
         0},
        {"a wrong PIN gets silence",
         v,
         [&] { return v->seal(PacketKind::Hello, bytes("1234")); },
         {},
         0},
        {"the hello with the PIN joins",
         v,
         [&] { return v->seal(PacketKind::Hello, bytes(kPin)); },
         {13, 16},
         1},
        {"the peer's NACK is answered, each fragment twice",
         v,
         [&] { return recorded_nack; },
         {1, 1, 1, 1},
         1},
        {"the same NACK again is a replay: dropped", v, [&] { return recorded_nack; }, {}, 1},
        {"the peer's ping gets its pong", v, [&] { return recorded_ping; }, {8}, 1},
        {"the same ping again: dropped", v, [&] { return recorded_ping; }, {}, 1},
        {"a number 2000 back is older than the window: dropped",
         v,
         [&] { return v->seal(PacketKind::Ping, bytes("P"), v->next_seq - 2000); },
         {},
         1},
        {"a number skipped inside the window is still taken",
         v,
         [&] {
             v->next_seq += 10;
             return v->seal(PacketKind::Ping, bytes("P"), v->next_seq - 5);
         },
         {8},
         1},
        {"the stranger replays the peer's ping: a pong to the stranger, no peer",
         s,
         [&] { return recorded_ping; },
         {8},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.from->send_raw(row.datagram(), host());
        EXPECT_EQ(row.from->answers(), row.answers);
        EXPECT_EQ(peers(), row.peers);
    }
    EXPECT_TRUE(injector->take().empty()) << "the stranger's input moved nothing";
    EXPECT_FALSE(pad_plugged()) << "the stranger plugged no pad";
    EXPECT_EQ(engine->loss_events->load(), 1u) << "only the peer's NACK counts as loss";
}

TEST_F(UdpAdmissionTest, SixteenPeersFromOneAddressAndSixtyFourInAll) {
    std::vector<std::unique_ptr<Viewer>> viewers;
    struct Row {
        uint8_t last_octet;
        int hellos;
        int answered;
        size_t peers_after;
    };
    for (const Row& row : {Row{10, 17, 16, 16},
                           {11, 16, 16, 32},
                           {12, 16, 16, 48},
                           {13, 16, 16, 64},
                           {14, 1, 0, 64}}) {
        SCOPED_TRACE(int(row.last_octet));
        int answered = 0;
        for (int i = 0; i < row.hellos; ++i) {
            auto v = Viewer::on_loopback({127, 0, 0, row.last_octet});
            ASSERT_TRUE(v);
            v->send(PacketKind::Hello, bytes(kPin), host());
            if (!v->answers().empty()) ++answered;
            viewers.push_back(std::move(v));
        }
        EXPECT_EQ(answered, row.answered);
        EXPECT_EQ(peers(), row.peers_after);
    }
    viewers.front()->send(PacketKind::Hello, bytes(kPin), host());
    EXPECT_EQ(viewers.front()->answers(), (Kinds{13, 16})) << "a known peer's hello, at the cap";
}

TEST_F(UdpAdmissionTest, AKickedOrDepartedPeerNeedsANewHello) {
    auto viewer = Viewer::on_loopback({127, 0, 0, 2});
    auto new_port = Viewer::on_loopback({127, 0, 0, 2});
    ASSERT_TRUE(viewer && new_port);
    viewer->send(PacketKind::Hello, bytes(kPin), host());
    ASSERT_EQ(viewer->answers(), (Kinds{13, 16}));
    engine->kick_peer(engine->udp_peers->copy().at(viewer->address()).peer_id);

    viewer->send(PacketKind::Ping, bytes("P"), host());
    EXPECT_EQ(viewer->answers(), Kinds{}) << "blocked for 15 s";
    advance(16s);
    viewer->send(PacketKind::Ping, bytes("P"), host());
    EXPECT_EQ(viewer->answers(), (Kinds{8}));
    new_port->send(PacketKind::Ping, bytes("P"), host());
    EXPECT_EQ(new_port->answers(), (Kinds{8}));
    EXPECT_EQ(peers(), 0u) << "after the block, pings from any port register nothing";

    // A web peer's UDP path: after the web session has ended, its late
    // packets make no ghost peer and plug no pad.
    engine->ws_peer_rtt->with([](auto& m) { m[42] = 0.0f; });
    new_port->send(PacketKind::Hello,
                   bytes(std::string("4711\0"
                                     "42",
                                     7)),
                   host());
    ASSERT_EQ(new_port->answers(), (Kinds{13, 16}));
    ASSERT_EQ(engine->udp_peers->copy().at(new_port->address()).peer_id, 42u);
    engine->on_peer_disconnected(42);
    (void)bus_log->take();
    new_port->send(PacketKind::PadState, neutral_pad(), host());
    new_port->send(PacketKind::Ping, bytes("P"), host());
    EXPECT_EQ(new_port->answers(), (Kinds{8}));
    EXPECT_EQ(peers(), 0u);
    EXPECT_FALSE(pad_plugged());
}

TEST_F(UdpAdmissionTest, AStrangerOnTheNetworkIsNoPeerUntilItsHello) {
    VH_REQUIRE_PEER_NAMESPACE(peer);
    auto stranger = Viewer::in_peer(peer);
    ASSERT_TRUE(stranger);
    const auto to = PeerAddress::parse(peer.host_address + ":" + std::to_string(host_port));
    ASSERT_TRUE(to);
    stranger->send(PacketKind::Ping, bytes("P"), *to);
    EXPECT_EQ(stranger->answers(), (Kinds{8}));
    stranger->send(PacketKind::Nack, nack_of_frame_5(), *to);
    EXPECT_EQ(stranger->answers(), Kinds{});
    EXPECT_EQ(peers(), 0u);
    stranger->send(PacketKind::Hello, bytes(kPin), *to);
    EXPECT_EQ(stranger->answers(), (Kinds{13, 16}));
    const auto registered = engine->udp_peers->copy();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered.begin()->first.ip_text(), peer.peer_address);
}

// The hello's PIN goes through the throttle: after five wrong PINs the right
// one gets the same silence, from any port, until the back-off has passed.
TEST_F(UdpAdmissionTest, WrongHellosBackTheAddressOff) {
    auto guesser = Viewer::on_loopback({127, 0, 0, 7});
    auto other_port = Viewer::on_loopback({127, 0, 0, 7});
    auto bystander = Viewer::on_loopback({127, 0, 0, 8});
    ASSERT_TRUE(guesser && other_port && bystander);
    for (const char* guess : {"0000", "0001", "0002", "0003", "0004"}) {
        guesser->send(PacketKind::Hello, bytes(guess), host());
        EXPECT_EQ(guesser->answers(), Kinds{}) << guess;
    }
    other_port->send(PacketKind::Hello, bytes(kPin), host());
    EXPECT_EQ(other_port->answers(), Kinds{}) << "the right PIN is refused during the back-off";
    bystander->send(PacketKind::Hello, bytes(kPin), host());
    EXPECT_EQ(bystander->answers(), (Kinds{13, 16})) << "another address is not held back";
    advance(30s);
    other_port->send(PacketKind::Hello, bytes(kPin), host());
    EXPECT_EQ(other_port->answers(), (Kinds{13, 16}));
}

}  // namespace
}  // namespace vh::host
