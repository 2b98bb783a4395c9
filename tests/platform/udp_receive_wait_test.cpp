// The receive waits of both UDP socket layers on loopback: a time-out comes
// back as a time-out (never as an error), a datagram that arrives while a
// receive waits is taken, one datagram read by two waiting threads reaches
// one and lets the other time out, and a rung WakeEvent ends a peer socket's
// wait long before its time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/udp_peer_socket.hpp"
#include "platform/udp_socket.hpp"
#include "platform/wake_event.hpp"

namespace vh::platform {
namespace {

using namespace std::chrono_literals;

// Long enough that a wait which is not ended early fails the test by its kind.
constexpr auto kLongWait = 60s;

std::shared_ptr<UdpSocket> loopback_socket() {
    auto socket = UdpSocket::bind(UdpAddress::loopback_v4(0));
    EXPECT_TRUE(socket) << socket.error();
    return socket ? *socket : nullptr;
}

// A peer socket connected to `to`; bind_any takes 0.0.0.0, so its loopback
// address is told with port only.
std::shared_ptr<UdpPeerSocket> peer_socket_to(const UdpAddress& to) {
    auto socket = UdpPeerSocket::bind_any();
    EXPECT_TRUE(socket) << socket.error();
    if (!socket) return nullptr;
    EXPECT_TRUE((*socket)->connect(to));
    return *socket;
}

UdpAddress loopback_address_of(const UdpPeerSocket& socket) {
    return UdpAddress::loopback_v4(socket.local_address()->port);
}

const std::vector<uint8_t> kDatagram = {1, 2, 3, 4, 5};

TEST(UdpReceiveWait, AnEmptySocketTimesOutOnBothLayers) {
    auto plain = loopback_socket();
    ASSERT_TRUE(plain->set_receive_timeout(20ms));
    std::vector<uint8_t> buffer(64);
    const UdpReceive got = plain->receive(buffer);
    EXPECT_EQ(got.kind, UdpReceive::Kind::timed_out) << got.error;

    auto peer = peer_socket_to(*plain->local_address());
    ASSERT_TRUE(peer->set_receive_timeout(20ms));
    const PeerReceive peer_got = peer->receive(buffer);
    EXPECT_EQ(peer_got.kind, PeerReceive::Kind::timed_out) << peer_got.error;
}

TEST(UdpReceiveWait, ADatagramThatArrivesDuringTheWaitIsTakenOnBothLayers) {
    auto plain = loopback_socket();
    auto peer = peer_socket_to(*plain->local_address());
    ASSERT_TRUE(plain->set_receive_timeout(kLongWait));
    ASSERT_TRUE(peer->set_receive_timeout(kLongWait));

    // Sent a moment after each receive has begun to wait.
    auto later = [](auto send) {
        return std::thread([send] {
            std::this_thread::sleep_for(50ms);
            send();
        });
    };
    std::vector<uint8_t> buffer(64);
    auto to_plain = later([&] { ASSERT_TRUE(peer->send(kDatagram)); });
    const UdpReceive got = plain->receive(buffer);
    to_plain.join();
    ASSERT_EQ(got.kind, UdpReceive::Kind::data) << got.error;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + got.bytes), kDatagram);
    EXPECT_EQ(got.from, loopback_address_of(*peer));

    auto to_peer = later([&] { ASSERT_TRUE(plain->send_to(kDatagram, got.from)); });
    const PeerReceive peer_got = peer->receive(buffer);
    to_peer.join();
    ASSERT_EQ(peer_got.kind, PeerReceive::Kind::data) << peer_got.error;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + peer_got.bytes), kDatagram);
    EXPECT_EQ(peer_got.from, *plain->local_address());
}

// The host's session socket has several readers: the one that loses the
// race for a datagram must neither block for ever nor report an error.
TEST(UdpReceiveWait, OneDatagramForTwoWaitingReadersReachesOneAndTheOtherTimesOut) {
    auto shared = loopback_socket();
    ASSERT_TRUE(shared->set_receive_timeout(300ms));
    auto read_one = [shared] {
        std::vector<uint8_t> buffer(64);
        return shared->receive(buffer).kind;
    };
    auto first = std::async(std::launch::async, read_one);
    auto second = std::async(std::launch::async, read_one);
    std::this_thread::sleep_for(50ms);
    auto sender = loopback_socket();
    ASSERT_TRUE(sender->send_to(kDatagram, *shared->local_address()));
    std::array kinds = {first.get(), second.get()};
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::array{UdpReceive::Kind::data, UdpReceive::Kind::timed_out}));
}

TEST(UdpReceiveWait, TheTimeOutReadsBackAsSetAndADuplicateHasItsOwn) {
    auto plain = loopback_socket();
    auto peer = peer_socket_to(*plain->local_address());
    ASSERT_TRUE(peer->set_receive_timeout(40ms));
    EXPECT_EQ(peer->receive_timeout(), 40ms);
    auto copy = peer->duplicate();
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ((*copy)->receive_timeout(), 0ms);
    ASSERT_TRUE(peer->set_receive_timeout(0ms));
    EXPECT_EQ(peer->receive_timeout(), 0ms);
    // As the socket option did: a negative wait is refused, the old one stays.
    EXPECT_FALSE(peer->set_receive_timeout(-1ms));
    EXPECT_FALSE(plain->set_receive_timeout(-1ms));
    EXPECT_EQ(peer->receive_timeout(), 0ms);
}

TEST(UdpPeerSocketReceive, AnUnreachablePortIsRefusedAndALongDatagramTruncated) {
    // A port nobody listens on: loopback answers with a port-unreachable.
    auto closed_port = loopback_socket();
    const UdpAddress nobody = *closed_port->local_address();
    closed_port.reset();
    auto peer = peer_socket_to(nobody);
    ASSERT_TRUE(peer->set_receive_timeout(kLongWait));
    ASSERT_TRUE(peer->send(kDatagram));
    std::vector<uint8_t> buffer(4);
    EXPECT_EQ(peer->receive(buffer).kind, PeerReceive::Kind::refused);

    auto host = loopback_socket();
    auto viewer = peer_socket_to(*host->local_address());
    ASSERT_TRUE(viewer->set_receive_timeout(kLongWait));
    ASSERT_TRUE(host->send_to(kDatagram, loopback_address_of(*viewer)));
    const PeerReceive got = viewer->receive(buffer);
    EXPECT_EQ(got.kind, PeerReceive::Kind::truncated);
    EXPECT_EQ(got.bytes, kDatagram.size());
}

class UdpPeerWake : public ::testing::Test {
  protected:
    void SetUp() override {
        auto event = WakeEvent::create();
        ASSERT_TRUE(event) << event.error();
        wake = *event;
        host = loopback_socket();
        viewer = peer_socket_to(*host->local_address());
        ASSERT_TRUE(viewer->set_receive_timeout(kLongWait));
    }
    PeerReceive::Kind receive() { return viewer->receive(buffer, *wake).kind; }

    std::shared_ptr<WakeEvent> wake;
    std::shared_ptr<UdpSocket> host;
    std::shared_ptr<UdpPeerSocket> viewer;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(64);
};

TEST_F(UdpPeerWake, ARingBeforeTheWaitEndsItAtOnce) {
    wake->signal();
    EXPECT_EQ(receive(), PeerReceive::Kind::woken);
    // Still rung until cleared: a loop that forgot to clear would spin, not sleep.
    EXPECT_EQ(receive(), PeerReceive::Kind::woken);
}

TEST_F(UdpPeerWake, ARingFromAnotherThreadEndsAWaitInProgress) {
    std::thread ringer([bell = wake] {
        std::this_thread::sleep_for(50ms);
        bell->signal();
    });
    EXPECT_EQ(receive(), PeerReceive::Kind::woken);
    ringer.join();
}

TEST_F(UdpPeerWake, ClearedRingsLetTheWaitRunItsTimeAndDatagramsComeThrough) {
    wake->signal();
    wake->signal();
    wake->clear();  // both rings at once
    ASSERT_TRUE(viewer->set_receive_timeout(20ms));
    EXPECT_EQ(receive(), PeerReceive::Kind::timed_out);

    ASSERT_TRUE(host->send_to(kDatagram, loopback_address_of(*viewer)));
    ASSERT_TRUE(viewer->set_receive_timeout(kLongWait));
    wake->signal();
    // The ring comes first, so queued input is not held back by a busy socket;
    // the datagram waits its turn.
    EXPECT_EQ(receive(), PeerReceive::Kind::woken);
    wake->clear();
    EXPECT_EQ(receive(), PeerReceive::Kind::data);
}

}  // namespace
}  // namespace vh::platform
