#include "diag/wan_proxy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/eventually.hpp"
#include "platform/socket_nonblocking.hpp"

namespace vh::bench_sim {
namespace {

using platform::UdpAddress;
using platform::UdpReceive;
using platform::UdpSocket;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// A media packet header of the given kind followed by `tag` (so each datagram
// can be recognised where it arrives).
std::vector<uint8_t> packet_of_kind(uint8_t kind, uint32_t tag = 0) {
    std::vector<uint8_t> out = {'V', 'H', 1, kind};
    for (int i = 0; i < 12; ++i) out.push_back(0);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag >> (8 * i)));
    return out;
}

uint32_t tag_of(std::span<const uint8_t> bytes) {
    uint32_t tag = 0;
    for (int i = 0; i < 4; ++i) tag |= uint32_t(bytes[16 + i]) << (8 * i);
    return tag;
}

TEST(WanProxyDecisions, SeedComesFromTheLossRateBits) {
    const struct {
        float loss_pct;
        uint64_t seed;
    } cases[] = {
        {0.0f, 0x9E3779B97F4A7C15ull},
        {1.5f, 0x9E3746797F4A7C15ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wan_generator_seed(c.loss_pct), c.seed) << c.loss_pct;
        EXPECT_EQ(ImpairmentModel::for_link(1, 1, c.loss_pct).generator.state, c.seed);
    }
}

TEST(WanProxyDecisions, LanLinkHoldsTheFirstThreeDatagrams235And189And198Us) {
    auto model = ImpairmentModel::for_link(0.4f, 0.1f, 0.0f);
    const auto video = packet_of_kind(1);
    std::vector<int64_t> delays;
    for (int i = 0; i < 3; ++i) {
        const auto delay = model.decide(video);
        ASSERT_TRUE(delay);
        delays.push_back(*delay);
    }
    EXPECT_EQ(delays, (std::vector<int64_t>{235, 189, 198}));
}

TEST(WanProxyDecisions, FiberLinkDrawsALossTestThenTheDelay) {
    const auto model = ImpairmentModel::for_link(18.0f, 3.0f, 1.5f);
    Xorshift64 generator = model.generator;
    const float loss_draw = generator.next_unit() * 100.0f;
    EXPECT_NEAR(loss_draw, 26.79f, 0.005f);
    EXPECT_EQ(wan_delay_us(generator.next_unit(), 9.0f, 1.5f), 8707);

    auto deciding = model;
    const auto delay = deciding.decide(packet_of_kind(1));
    ASSERT_TRUE(delay) << "26.79 is above the 1.5 % rate: the datagram is kept";
    EXPECT_EQ(*delay, 8707);
    EXPECT_EQ(deciding.generator.state, generator.state);
}

TEST(WanProxyDecisions, ControlKindsPassTotalLossWithOnlyTheDelayStep) {
    for (const uint8_t kind : {7, 8, 12, 13}) {
        auto model = ImpairmentModel::for_link(10.0f, 4.0f, 100.0f);
        Xorshift64 expected = model.generator;
        const auto delay = model.decide(packet_of_kind(kind));
        ASSERT_TRUE(delay) << int(kind);
        EXPECT_EQ(*delay, wan_delay_us(expected.next_unit(), 5.0f, 2.0f)) << int(kind);
        EXPECT_EQ(model.generator.state, expected.state) << "one step only, kind " << int(kind);
    }
}

TEST(WanProxyDecisions, EverythingElseIsLostAtTotalLoss) {
    const std::vector<std::vector<uint8_t>> not_exempt = {
        packet_of_kind(1),
        packet_of_kind(2),
        packet_of_kind(4),
        packet_of_kind(9),
        packet_of_kind(10),
        {'V', 'H', 1},                  // three bytes: the kind byte is missing
        {'X', 'H', 1, 7, 0, 0, 0, 0},   // a ping's kind without the magic
        {'V', 'X', 1, 12, 0, 0, 0, 0},  // a hello's kind without the magic
        {},
    };
    for (const float loss : {100.0f, 150.0f}) {
        for (const auto& datagram : not_exempt) {
            auto model = ImpairmentModel::for_link(1.0f, 0.0f, loss);
            EXPECT_FALSE(model.decide(datagram)) << datagram.size() << " bytes at " << loss;
        }
    }
    EXPECT_FALSE(is_exempt_datagram(std::vector<uint8_t>{'V', 'H', 1}));
    EXPECT_TRUE(is_exempt_datagram(std::vector<uint8_t>{'V', 'H', 0xEE, 7}))
        << "the version byte is not looked at";
}

TEST(WanProxyDecisions, NoLossRateMeansNoLossDraw) {
    for (const float loss : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        auto model = ImpairmentModel::for_link(2.0f, 0.0f, loss);
        const uint64_t before = model.generator.state;
        Xorshift64 one_step{before};
        one_step.next_unit();
        ASSERT_TRUE(model.decide(packet_of_kind(1))) << loss;
        EXPECT_EQ(model.generator.state, one_step.state) << loss;
    }
}

TEST(WanProxyDecisions, DelayFormula) {
    const struct {
        float u, half_rtt, half_jitter;
        int64_t delay_us;
    } cases[] = {
        {0.5f, 9.0f, 1.5f, 9000},  // the middle of the range is half the RTT
        {0.0f, 9.0f, 1.5f, 7500},  // (RTT - jitter) / 2
        {0.0f, 1.0f, 5.0f, 0},     // jitter above the RTT: never below 0
        {0.2f, 1.0f, 5.0f, 0},    {0.5f, 0.0019f, 0.0f, 1},  // 1.9 us truncated toward zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(wan_delay_us(c.u, c.half_rtt, c.half_jitter), c.delay_us) << c.u;
}

// A socket standing for the player or for the host.
struct Endpoint {
    std::shared_ptr<UdpSocket> socket;

    static Endpoint bind() {
        auto s = UdpSocket::bind(UdpAddress::loopback_v4(0));
        EXPECT_TRUE(s);
        (void)platform::set_socket_nonblocking((*s)->native());
        return Endpoint{*s};
    }
    UdpAddress address() const { return *socket->local_address(); }
    void send(std::span<const uint8_t> bytes, const UdpAddress& to) const {
        ASSERT_TRUE(socket->send_to(bytes, to));
    }
    // Everything waiting now (loopback delivery is complete when sendto returns).
    std::vector<std::vector<uint8_t>> drain() const {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            const UdpReceive got = socket->receive(buffer);
            if (got.kind != UdpReceive::Kind::data) return out;
            out.emplace_back(buffer.begin(), buffer.begin() + got.bytes);
        }
    }
};

// A relay whose rounds the test runs on its own clock.
struct RelayFixture {
    Endpoint host = Endpoint::bind();
    Endpoint player = Endpoint::bind();
    std::unique_ptr<WanRelay> relay;
    Clock::time_point now = Clock::now();
    ProxyClock clock = [this] { return now; };

    RelayFixture(float rtt_ms, float jitter_ms, float loss_pct) {
        auto opened = WanRelay::open(host.address(), rtt_ms, jitter_ms, loss_pct);
        EXPECT_TRUE(opened) << opened.error();
        relay = std::move(*opened);
    }
    UdpAddress host_side() const { return *relay->host_side_addr(); }
    void round() { relay->run_round(clock); }
};

TEST(WanRelay, HoldsEachDirectionUntilItsDueTime) {
    RelayFixture f(0.4f, 0.1f, 0.0f);
    f.player.send(packet_of_kind(4, 1), f.relay->listen_addr());
    f.round();
    EXPECT_TRUE(f.host.drain().empty());
    EXPECT_EQ(f.relay->held(), 1u);

    f.now += microseconds(234);
    f.round();
    EXPECT_TRUE(f.host.drain().empty()) << "held 235 us";
    f.now += microseconds(1);
    f.round();
    const auto at_host = f.host.drain();
    ASSERT_EQ(at_host.size(), 1u);
    EXPECT_EQ(tag_of(at_host[0]), 1u);

    // The reply leaves from the client-facing socket to the player.
    f.host.send(packet_of_kind(1, 2), f.host_side());
    f.round();
    f.now += microseconds(189);
    f.round();
    const auto at_player = f.player.drain();
    ASSERT_EQ(at_player.size(), 1u);
    EXPECT_EQ(tag_of(at_player[0]), 2u);
    EXPECT_EQ(f.relay->counters()->packets.load(), 2u);
    EXPECT_EQ(f.relay->counters()->lost.load(), 0u);
}

TEST(WanRelay, EqualDueTimesLeaveInArrivalOrder) {
    RelayFixture f(0.0f, 0.0f, 0.0f);
    for (uint32_t i = 1; i <= 48; ++i) f.player.send(packet_of_kind(4, i), f.relay->listen_addr());
    f.round();
    const auto got = f.host.drain();
    ASSERT_EQ(got.size(), 48u);
    for (uint32_t i = 0; i < got.size(); ++i) EXPECT_EQ(tag_of(got[i]), i + 1);
}

TEST(WanRelay, DatagramsLeaveInDueOrderNotArrivalOrder) {
    RelayFixture f(4.0f, 4.0f, 0.0f);
    auto model = ImpairmentModel::for_link(4.0f, 4.0f, 0.0f);
    std::vector<std::pair<int64_t, uint32_t>> expected;  // (delay, tag)
    for (uint32_t i = 1; i <= 20; ++i) {
        const auto datagram = packet_of_kind(4, i);
        expected.emplace_back(*model.decide(datagram), i);
        f.player.send(datagram, f.relay->listen_addr());
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    f.round();
    f.now += microseconds(10'000);
    f.round();
    const auto got = f.host.drain();
    ASSERT_EQ(got.size(), expected.size());
    bool reordered = false;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(tag_of(got[i]), expected[i].second) << i;
        reordered |= expected[i].second != i + 1;
    }
    EXPECT_TRUE(reordered) << "the case must mix the arrival order";
}

TEST(WanRelay, HostDatagramsBeforeThePlayersFirstAreDroppedUncounted) {
    RelayFixture f(0.0f, 0.0f, 0.0f);
    for (uint32_t i = 1; i <= 3; ++i) f.host.send(packet_of_kind(1, i), f.host_side());
    f.round();
    EXPECT_EQ(f.relay->counters()->packets.load(), 0u);
    EXPECT_EQ(f.relay->held(), 0u);
    EXPECT_FALSE(f.relay->client_addr());

    f.player.send(packet_of_kind(12, 10), f.relay->listen_addr());
    f.round();
    f.host.send(packet_of_kind(13, 11), f.host_side());
    f.round();
    const auto at_player = f.player.drain();
    ASSERT_EQ(at_player.size(), 1u) << "only the reply after the player spoke";
    EXPECT_EQ(tag_of(at_player[0]), 11u);
    EXPECT_EQ(f.relay->counters()->packets.load(), 2u);
}

TEST(WanRelay, RepliesFollowThePlayersLatestSourcePort) {
    RelayFixture f(10.0f, 0.0f, 0.0f);
    f.player.send(packet_of_kind(12, 1), f.relay->listen_addr());
    f.round();
    f.host.send(packet_of_kind(1, 2), f.host_side());  // queued for the old port
    f.round();

    const Endpoint moved = Endpoint::bind();
    moved.send(packet_of_kind(7, 3), f.relay->listen_addr());
    f.round();
    EXPECT_EQ(*f.relay->client_addr(), moved.address());

    f.now += microseconds(5'000);
    f.round();
    EXPECT_TRUE(f.player.drain().empty());
    const auto at_moved = moved.drain();
    ASSERT_EQ(at_moved.size(), 1u);
    EXPECT_EQ(tag_of(at_moved[0]), 2u);
}

TEST(WanRelay, LossIsCountedAndOverLongDatagramsAreNotForwarded) {
    RelayFixture f(0.0f, 0.0f, 100.0f);
    f.player.send(packet_of_kind(4, 1), f.relay->listen_addr());
    f.player.send(packet_of_kind(7, 2), f.relay->listen_addr());
    f.round();
    auto got = f.host.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(tag_of(got[0]), 2u) << "the ping passes";
    EXPECT_EQ(f.relay->counters()->packets.load(), 2u);
    EXPECT_EQ(f.relay->counters()->lost.load(), 1u);

    std::vector<uint8_t> long_ping = packet_of_kind(7, 3);
    long_ping.resize(kWanReceiveBufferBytes + 1);
    f.player.send(long_ping, f.relay->listen_addr());
    f.player.send(packet_of_kind(7, 4), f.relay->listen_addr());
    for (int i = 0; i < 3; ++i) f.round();
    got = f.host.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(tag_of(got[0]), 4u) << "a cut datagram is never forwarded";
    EXPECT_EQ(f.relay->counters()->packets.load(), 3u);
    EXPECT_EQ(f.relay->counters()->lost.load(), 1u);

    std::vector<uint8_t> fits = packet_of_kind(7, 5);
    fits.resize(kWanReceiveBufferBytes);
    f.player.send(fits, f.relay->listen_addr());
    f.round();
    got = f.host.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), kWanReceiveBufferBytes);
}

TEST(WanUdpProxy, StopDiscardsHeldDatagrams) {
    const Endpoint host = Endpoint::bind();
    const Endpoint player = Endpoint::bind();
    const auto frozen = Clock::now();
    auto proxy = WanUdpProxy::start(host.address(), 50.0f, 0.0f, 0.0f, [frozen] { return frozen; });
    ASSERT_TRUE(proxy) << proxy.error();
    player.send(packet_of_kind(4, 1), proxy->listen_addr());
    ASSERT_TRUE(testing::eventually([&] { return proxy->packets() == 1; }));
    proxy->stop_and_join();
    EXPECT_TRUE(host.drain().empty());
    EXPECT_EQ(proxy->packets(), 1u);
    proxy->stop_and_join();  // a second stop is harmless
}

TEST(WanUdpProxy, PassesTrafficBothWaysOnItsThread) {
    auto host_socket = UdpSocket::bind(UdpAddress::loopback_v4(0));
    auto player_socket = UdpSocket::bind(UdpAddress::loopback_v4(0));
    ASSERT_TRUE(host_socket && player_socket);
    ASSERT_TRUE((*host_socket)->set_receive_timeout(std::chrono::seconds(5)));
    ASSERT_TRUE((*player_socket)->set_receive_timeout(std::chrono::seconds(5)));
    auto proxy = WanUdpProxy::start(*(*host_socket)->local_address(), 0.4f, 0.1f, 0.0f);
    ASSERT_TRUE(proxy) << proxy.error();

    const auto hello = packet_of_kind(12, 7);
    ASSERT_TRUE((*player_socket)->send_to(hello, proxy->listen_addr()));
    std::vector<uint8_t> buffer(4096);
    const UdpReceive at_host = (*host_socket)->receive(buffer);
    ASSERT_EQ(at_host.kind, UdpReceive::Kind::data);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + at_host.bytes), hello);

    const auto answer = packet_of_kind(13, 8);
    ASSERT_TRUE((*host_socket)->send_to(answer, at_host.from));
    const UdpReceive at_player = (*player_socket)->receive(buffer);
    ASSERT_EQ(at_player.kind, UdpReceive::Kind::data);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + at_player.bytes), answer);
    EXPECT_EQ(at_player.from, proxy->listen_addr());

    proxy->stop_and_join();
    EXPECT_EQ(proxy->packets(), 2u);
    EXPECT_EQ(proxy->lost(), 0u);
}

}  // namespace
}  // namespace vh::bench_sim
