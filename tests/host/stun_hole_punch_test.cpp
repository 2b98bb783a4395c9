// The host's candidates for a peer-to-peer upgrade and its punch probes,
// received by real loopback sockets.

#include <gtest/gtest.h>

#include "host/stun_hole_punch.hpp"
#include "protocol/packet.hpp"
#include "stun_loopback_server.hpp"

namespace vh::testing {
namespace {

using namespace std::chrono_literals;
using host::PeerAddress;

PeerAddress v4(std::array<uint8_t, 4> ip, uint16_t port) {
    return PeerAddress::ipv4(ip, port);
}

std::string texts(const std::vector<PeerAddress>& list) {
    std::string out;
    for (const auto& a : list) out += a.to_string() + " ";
    return out;
}

TEST(HolePunchCandidates, SessionPortOnEachUsableAddressThenThePublicOne) {
    host::HostEngine engine;
    engine.config->with([](host::HostConfig& c) { c.udp_port = 9792; });
    const auto cells = host::hole_punch_cells(engine, {});
    struct Case {
        const char* what;
        bool include_loopback;
        host::LocalIpv4Lists addresses;
        std::optional<PeerAddress> public_addr;
        std::vector<PeerAddress> expected;
    };
    const std::vector<std::string> eight_lan = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4",
                                                "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"};
    std::vector<PeerAddress> eight_candidates;
    for (uint8_t i = 1; i <= 8; ++i) eight_candidates.push_back(v4({10, 0, 0, i}, 9792));
    std::vector<PeerAddress> loopback_and_seven = {v4({127, 0, 0, 1}, 9792)};
    loopback_and_seven.insert(loopback_and_seven.end(), eight_candidates.begin(),
                              eight_candidates.begin() + 7);

    const Case cases[] = {
        {"unusable entries are skipped, VPN labels give their address",
         true,
         {{"10.0.0.5", "127.0.0.2", "0.0.0.0", "10.0.0.5", " 192.168.1.20 ", "not-an-ip",
           "1234567890.1.1.1"},
          {"Radmin VPN \u00b7 26.1.2.3", "Tailscale P2P \u00b7 100.70.0.1"}},
         v4({203, 0, 113, 7}, 40000),
         {v4({127, 0, 0, 1}, 9792), v4({10, 0, 0, 5}, 9792), v4({192, 168, 1, 20}, 9792),
          v4({26, 1, 2, 3}, 9792), v4({100, 70, 0, 1}, 9792), v4({203, 0, 113, 7}, 40000)}},
        {"no loopback unless asked, no public address unless known",
         false,
         {{"192.168.1.20"}, {}},
         std::nullopt,
         {v4({192, 168, 1, 20}, 9792)}},
        {"a public address already listed is not repeated",
         false,
         {{"192.168.1.20"}, {}},
         v4({192, 168, 1, 20}, 9792),
         {v4({192, 168, 1, 20}, 9792)}},
        {"eight addresses leave no room for the public one",
         false,
         {eight_lan, {"Radmin VPN \u00b7 26.1.2.3"}},
         v4({203, 0, 113, 7}, 40000),
         eight_candidates},
        {"loopback counts toward the eight",
         true,
         {eight_lan, {}},
         std::nullopt,
         loopback_and_seven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.stun_public_addr->set(c.public_addr);
        const auto got = host::gather_host_p2p_candidates(cells, c.include_loopback, c.addresses);
        EXPECT_EQ(got, c.expected) << texts(got);
    }
}

struct Probed {
    host::HostEngine engine;
    std::shared_ptr<platform::UdpSocket> session;

    explicit Probed(const std::string& pin) {
        engine.control_seq = std::shared_ptr<protocol::SequenceCounter>(
            new protocol::SequenceCounter(protocol::SequenceCounter::for_host()));
        engine.config->with([&](host::HostConfig& c) { c.pin = pin; });
        auto bound = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
        EXPECT_TRUE(bound);
        if (bound) session = *bound;
    }
};

std::shared_ptr<platform::UdpSocket> peer_socket() {
    auto bound = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    EXPECT_TRUE(bound);
    return bound ? *bound : nullptr;
}

PeerAddress address_of(const platform::UdpSocket& s) {
    return *s.local_address();
}

class HolePunchProbes : public ::testing::TestWithParam<std::string> {};

TEST_P(HolePunchProbes, TwoProbesToEachOfTheFirstEightCandidatesWithAPort) {
    Probed host(GetParam());
    host.engine.shared_socket->set(host.session);
    host.engine.stun_public_addr->set(v4({203, 0, 113, 7}, 40000));
    std::vector<std::shared_ptr<platform::UdpSocket>> peers;
    for (int i = 0; i < 9; ++i) peers.push_back(peer_socket());
    // The eighth candidate has port 0: it takes a place among the eight and
    // gets nothing, so the last two peers get nothing either.
    std::vector<PeerAddress> candidates;
    for (int i = 0; i < 7; ++i) candidates.push_back(address_of(*peers[i]));
    candidates.push_back(v4({127, 0, 0, 1}, 0));
    candidates.push_back(address_of(*peers[7]));
    candidates.push_back(address_of(*peers[8]));
    const uint64_t seq_before = host.engine.control_seq->peek();

    host::send_udp_hole_punch_probes(host::hole_punch_cells(host.engine, {}), candidates);

    const auto cipher = protocol::SessionCipher::from_pin(GetParam());
    std::optional<std::vector<uint8_t>> first_probe;
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE("peer " + std::to_string(i));
        for (int copy = 0; copy < 2; ++copy) {
            PeerAddress from;
            auto datagram = receive_within(*peers[i], 1s, &from);
            ASSERT_TRUE(datagram);
            EXPECT_EQ(from.port, address_of(*host.session).port);
            if (!first_probe) first_probe = *datagram;
            EXPECT_EQ(*datagram, *first_probe);  // one probe, sealed once
            auto opened = protocol::decode_packet(*datagram, cipher);
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(opened->kind, protocol::kind_value(protocol::PacketKind::Pong));
            EXPECT_EQ(opened->timestamp_us, 0u);
            EXPECT_EQ(opened->seq, seq_before);
            EXPECT_EQ(std::string(opened->payload.begin(), opened->payload.end()), "PUNCH");
        }
        EXPECT_FALSE(receive_within(*peers[i], 20ms));
    }
    EXPECT_EQ(host.engine.control_seq->peek(), seq_before + 1);
    EXPECT_FALSE(receive_within(*peers[7], 20ms));
    EXPECT_FALSE(receive_within(*peers[8], 20ms));
    // Sealed under a PIN (the tag follows the payload), plain without one.
    EXPECT_EQ(first_probe->size(), 16u + 5u + (GetParam().empty() ? 0u : 16u));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutPin, HolePunchProbes, ::testing::Values("1234", ""));

TEST(HolePunchStun, AsksTheStunServersOnlyInASessionThatLacksItsPublicAddress) {
    Probed host("1234");
    auto first = peer_socket(), second = peer_socket(), viewer = peer_socket();
    const auto cells = host::hole_punch_cells(
        host.engine,
        {{"127.0.0.1", address_of(*first).port}, {"127.0.0.1", address_of(*second).port}});
    const std::vector<PeerAddress> candidates = {address_of(*viewer)};

    // No session: nothing is sent at all.
    host::send_udp_hole_punch_probes(cells, candidates);
    EXPECT_FALSE(receive_within(*first, 20ms));
    EXPECT_FALSE(receive_within(*viewer, 20ms));

    host.engine.shared_socket->set(host.session);
    host::send_udp_hole_punch_probes(cells, candidates);
    const auto to_first = receive_within(*first, 1s), to_second = receive_within(*second, 1s);
    ASSERT_TRUE(to_first && to_second);
    EXPECT_EQ(to_first->size(), 20u);
    EXPECT_EQ(*to_first, *to_second);
    EXPECT_TRUE(receive_within(*viewer, 1s));

    host.engine.stun_public_addr->set(v4({203, 0, 113, 7}, 40000));
    host::send_udp_hole_punch_probes(cells, candidates);
    EXPECT_TRUE(receive_within(*viewer, 1s));
    EXPECT_FALSE(receive_within(*first, 20ms));
    EXPECT_FALSE(receive_within(*second, 20ms));
}

}  // namespace
}  // namespace vh::testing
