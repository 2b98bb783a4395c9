// MQTT packets as written, CONNACK checking and the payload scan.

#include <gtest/gtest.h>

#include "reach/mqtt_packets.hpp"

namespace vh::shortcode {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes publish(std::uint8_t type, std::string_view topic, std::string_view payload,
              bool with_id = false) {
    Bytes body = {std::uint8_t(topic.size() >> 8), std::uint8_t(topic.size())};
    body.insert(body.end(), topic.begin(), topic.end());
    if (with_id) body.insert(body.end(), {0x00, 0x07});
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes out = {type};
    const auto length = *mqtt_remaining_length(body.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(MqttPackets, RemainingLength) {
    EXPECT_EQ(*mqtt_remaining_length(0), (Bytes{0x00}));
    EXPECT_EQ(*mqtt_remaining_length(127), (Bytes{0x7F}));
    EXPECT_EQ(*mqtt_remaining_length(128), (Bytes{0x80, 0x01}));
    EXPECT_EQ(*mqtt_remaining_length(16'383), (Bytes{0xFF, 0x7F}));
    EXPECT_EQ(*mqtt_remaining_length(16'384), (Bytes{0x80, 0x80, 0x01}));
    EXPECT_EQ(*mqtt_remaining_length(268'435'455), (Bytes{0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_FALSE(mqtt_remaining_length(268'435'456));
}

TEST(MqttPackets, WrittenBytes) {
    const std::string id = mqtt_client_id("vhp_");
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.substr(0, 4), "vhp_");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);

    Bytes connect = {0x10, 24, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x02, 0, 30, 0, 12};
    connect.insert(connect.end(), id.begin(), id.end());
    EXPECT_EQ(mqtt_connect_packet(id), connect);

    EXPECT_EQ(
        mqtt_publish_retained_packet("vh21/ab", "VH21.x"),
        (Bytes{0x31, 15, 0, 7, 'v', 'h', '2', '1', '/', 'a', 'b', 'V', 'H', '2', '1', '.', 'x'}));
    EXPECT_EQ(mqtt_subscribe_packet("vh21/ab"),
              (Bytes{0x82, 12, 0, 1, 0, 7, 'v', 'h', '2', '1', '/', 'a', 'b', 0}));
}

TEST(MqttPackets, Connack) {
    EXPECT_TRUE(check_mqtt_connack(Bytes{0x20, 0x02, 0x00, 0x00}));
    EXPECT_TRUE(check_mqtt_connack(Bytes{0x20, 0x09, 0x01, 0x00}));
    const auto refused = check_mqtt_connack(Bytes{0x20, 0x02, 0x00, 0x05});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "MQTT CONNACK rejected: [32, 2, 0, 5]");
    EXPECT_FALSE(check_mqtt_connack(Bytes{0x90, 0x02, 0x00, 0x00}));
}

TEST(MqttPackets, PayloadScan) {
    const Bytes suback = {0x90, 0x03, 0x00, 0x01, 0x00};
    const Bytes record = publish(0x31, "vh21/t", "  VH21.abc\n");
    EXPECT_EQ(extract_mqtt_publish_payload(cat({suback, record})), "VH21.abc");

    // Every prefix of the stream is "more data needed"; the whole finds it.
    const Bytes stream = cat({suback, record});
    for (std::size_t n = 0; n < stream.size(); ++n)
        EXPECT_FALSE(extract_mqtt_publish_payload(Bytes(stream.begin(), stream.begin() + n))) << n;

    // A QoS 1 publish carries a packet identifier before its payload.
    EXPECT_EQ(extract_mqtt_publish_payload(publish(0x32, "t", "VH21.q1", true)), "VH21.q1");
    // Foreign payloads are skipped and the scan goes on to the next packet.
    EXPECT_EQ(extract_mqtt_publish_payload(
                  cat({publish(0x30, "t", "hello"), publish(0x30, "t", "\xff\xfeVH21.bad"),
                       publish(0x30, "t", "VH21.good")})),
              "VH21.good");
    EXPECT_EQ(extract_mqtt_publish_payload(publish(0x30, "t", "VH21.")), "VH21.");
    EXPECT_FALSE(extract_mqtt_publish_payload(publish(0x30, "t", "VH21")));
    // A topic length running past the packet skips it.
    EXPECT_FALSE(extract_mqtt_publish_payload(Bytes{0x30, 0x03, 0x00, 0x09, 'x'}));
    EXPECT_FALSE(extract_mqtt_publish_payload(Bytes{0x30, 0x01, 0x00}));
    // Five length bytes are not MQTT.
    EXPECT_FALSE(extract_mqtt_publish_payload(Bytes{0x30, 0x80, 0x80, 0x80, 0x80, 0x01}));
    EXPECT_FALSE(extract_mqtt_publish_payload(Bytes{}));
}

}  // namespace
}  // namespace vh::shortcode
