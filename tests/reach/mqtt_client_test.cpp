// The MQTT client against Debian's mosquitto and a scripted broker on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "reach/mosquitto_broker.hpp"
#include "reach/mqtt_client.hpp"
#include "reach/mqtt_packets.hpp"
#include "reach/scripted_broker.hpp"

namespace vh::shortcode {
namespace {

using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;

MqttBroker loopback(std::uint16_t port) {
    return MqttBroker{"127.0.0.1", port};
}

Bytes retained_publish(std::string_view topic, std::string_view payload) {
    // As a broker delivers a retained message: PUBLISH with RETAIN, QoS 0.
    return mqtt_publish_retained_packet(topic, payload);
}

// A broker keeps one retained message per topic, so the second fetch must give the later payload.
// Each fetch subscribes after the publish call has returned, which means the message can only come
// from the retained store.
TEST(MqttMosquitto, RetainedPublishIsDeliveredToALaterSubscriberAndReplaced) {
    if (!test::MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed";
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.started()) << "mosquitto did not start";
    const std::string topic = "vh21/0123456789abcdef";

    ASSERT_TRUE(mqtt_publish_retained(loopback(broker.port()), topic, "VH21.first"));
    auto got = mqtt_fetch_retained(loopback(broker.port()), topic, steady_clock::now() + seconds(5),
                                   milliseconds(2200));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "VH21.first");

    ASSERT_TRUE(mqtt_publish_retained(loopback(broker.port()), topic, "VH21.second"));
    got = mqtt_fetch_retained(loopback(broker.port()), topic, steady_clock::now() + seconds(5),
                              milliseconds(2200));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "VH21.second");
}

// The broker is freshly started with persistence off, so this topic holds nothing and the fetch
// has to run out its 600 ms.
TEST(MqttMosquitto, NothingRetainedEndsAtTheDeadline) {
    if (!test::MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed";
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.started()) << "mosquitto did not start";
    auto got = mqtt_fetch_retained(loopback(broker.port()), "vh21/ffffffffffffffff",
                                   steady_clock::now() + milliseconds(600), milliseconds(2200));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "MQTT retained message not found");
}

TEST(MqttScripted, RefusedConnackNamesItsBytes) {
    test::ScriptedBroker broker([](test::BrokerConnection& c) {
        // A CONNACK of two bytes whose last one, the return code, is nonzero and so refuses the
        // session. The expected error prints the same bytes in decimal, 0x20 as 32.
        if (c.read_packet()) c.send({0x20, 0x02, 0x00, 0x05});
    });
    ASSERT_TRUE(broker.started());
    auto socket = mqtt_connect_tcp(loopback(broker.port()), milliseconds(2500));
    ASSERT_TRUE(socket) << socket.error();
    const auto hs = mqtt_handshake(*socket, "vhr_");
    ASSERT_FALSE(hs);
    EXPECT_EQ(hs.error(), "MQTT CONNACK rejected: [32, 2, 0, 5]");
}

// The TCP connect succeeds and the failure comes only when the handshake tries to read its
// CONNACK.
TEST(MqttScripted, HandshakeSendsTheConnectPacketAndAClosedStreamFails) {
    std::mutex seen_mutex;  // the broker's thread writes it, the test reads it
    Bytes seen;
    test::ScriptedBroker broker([&](test::BrokerConnection& c) {
        if (auto p = c.read_packet()) {
            std::lock_guard lock(seen_mutex);
            seen = *p;
        }
        // then hang up without CONNACK
    });
    ASSERT_TRUE(broker.started());
    auto socket = mqtt_connect_tcp(loopback(broker.port()), milliseconds(2500));
    ASSERT_TRUE(socket);
    const auto hs = mqtt_handshake(*socket, "vhp_");
    ASSERT_FALSE(hs);
    EXPECT_EQ(hs.error(), "failed to fill whole buffer");
    std::lock_guard lock(seen_mutex);
    // 2 bytes of fixed header plus 24 remaining: 10 of variable header, 2 for the client id's
    // length and 12 for the id itself.
    ASSERT_EQ(seen.size(), 26u);
    // After the protocol name come level 4 (MQTT 3.1.1), the clean-session flag, a keep-alive of
    // 30 seconds and the id length 12.
    EXPECT_EQ(Bytes(seen.begin(), seen.begin() + 14),
              (Bytes{0x10, 24, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x02, 0, 30, 0, 12}));
    // Only the prefix passed to the handshake is compared; the other 8 characters of the id are
    // left open.
    EXPECT_EQ(std::string(seen.begin() + 14, seen.begin() + 18), "vhp_");
}

// The client must buffer partial packets: neither the pieces it receives nor their ends line up
// with packet boundaries.
TEST(MqttScripted, PublishSplitAcrossReadsIsFoundOnceComplete) {
    Bytes subscribe;
    test::ScriptedBroker broker([&](test::BrokerConnection& c) {
        if (!c.read_packet()) return;
        c.send({0x20, 0x02, 0x00, 0x00});
        auto sub = c.read_packet();
        if (!sub) return;
        subscribe = *sub;
        Bytes stream = {0x90, 0x03, 0x00, 0x01, 0x00};  // SUBACK
        const Bytes publish = retained_publish("vh21/t", "VH21.split-payload");
        stream.insert(stream.end(), publish.begin(), publish.end());
        // Steps of 3 cut across both packets: the first send stops inside the 5-byte SUBACK, and
        // the second carries its last two bytes with the first byte of the PUBLISH. The pauses
        // make it likely that the pieces arrive in separate reads.
        for (std::size_t i = 0; i < stream.size(); i += 3) {
            c.send(Bytes(stream.begin() + i, stream.begin() + std::min(stream.size(), i + 3)));
            std::this_thread::sleep_for(milliseconds(15));
        }
        // Holds the connection open a little, so the hang-up does not follow directly on the last
        // piece.
        std::this_thread::sleep_for(milliseconds(300));
    });
    ASSERT_TRUE(broker.started());
    auto got = mqtt_fetch_retained(loopback(broker.port()), "vh21/t",
                                   steady_clock::now() + seconds(5), milliseconds(2200));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "VH21.split-payload");
    EXPECT_EQ(subscribe, mqtt_subscribe_packet("vh21/t"));
}

// The broker accepts the session, takes one more packet and hangs up without answering it.
TEST(MqttScripted, BrokerHangingUpEndsTheSearchEarly) {
    test::ScriptedBroker broker([](test::BrokerConnection& c) {
        if (!c.read_packet()) return;
        c.send({0x20, 0x02, 0x00, 0x00});
        (void)c.read_packet();
    });
    ASSERT_TRUE(broker.started());
    // The error text is the same as for a passed deadline, so only the elapsed time tells the two
    // apart: a fetch that ignored the hang-up would run for 60 s, well over the 30 s bound.
    const auto began = steady_clock::now();
    auto got = mqtt_fetch_retained(loopback(broker.port()), "vh21/t",
                                   steady_clock::now() + seconds(60), milliseconds(2200));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "MQTT retained message not found");
    EXPECT_LT(steady_clock::now() - began, seconds(30));  // not the deadline
}

TEST(MqttConnect, NoListenerAndUnknownNameFail) {
    // The helper has closed its socket again, so normally nothing listens here. A refused
    // connection is expected to carry the same text as a timed-out one.
    const std::uint16_t port = test::free_loopback_port();
    auto refused = mqtt_connect_tcp(loopback(port), milliseconds(500));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "MQTT connect timed out");

    // The .invalid domain is reserved and never resolves, so the failure comes from name lookup
    // rather than from connecting.
    auto unknown = mqtt_connect_tcp(MqttBroker{"no-such-host.invalid", 1883}, milliseconds(500));
    ASSERT_FALSE(unknown);
    // rfind with position 0 matches only at the start, making this a prefix test; the resolver's
    // own wording after it may differ between systems.
    EXPECT_EQ(unknown.error().rfind("MQTT DNS failed: ", 0), 0u) << unknown.error();
}

}  // namespace
}  // namespace vh::shortcode
