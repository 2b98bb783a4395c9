#pragma once
// The hand-written MQTT 3.1.1 client of the short-code stores: connect, the
// CONNECT/CONNACK handshake, one retained publish, and one subscribe that
// waits for the retained record.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tcp_client.hpp"
#include "util/result.hpp"

namespace vh::shortcode {

struct MqttBroker {
    std::string host;
    std::uint16_t port = 1883;
};

// The broker of the endpoint settings.
MqttBroker configured_mqtt_broker();

// Resolves the broker and tries its first three addresses, each connect
// limited by `timeout`; the socket gets send and receive time-outs of the
// same length and TCP_NODELAY. Failures: "MQTT DNS failed: {}",
// "MQTT connect timed out".
Result<platform::TcpSocket> mqtt_connect_tcp(const MqttBroker& broker,
                                             std::chrono::nanoseconds timeout);
Result<platform::TcpSocket> mqtt_connect_tcp(std::chrono::nanoseconds timeout);

// CONNECT with a fresh client id under `prefix`, then exactly 4 bytes of CONNACK.
Status mqtt_handshake(platform::TcpSocket& socket, std::string_view client_id_prefix);

// Connect (2.5 s), handshake as "vhp_", then PUBLISH (retained) and
// DISCONNECT in one write. No acknowledgement exists at QoS 0.
Status mqtt_publish_retained(const MqttBroker& broker, std::string_view topic,
                             std::string_view sealed);

// Connect (at most 2.2 s), handshake as "vhr_", SUBSCRIBE, then collect what
// the broker sends until a complete PUBLISH carries a sealed text or the
// deadline passes ("MQTT retained message not found").
Result<std::string> mqtt_fetch_retained(const MqttBroker& broker, std::string_view topic,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::chrono::nanoseconds connect_timeout);

}  // namespace vh::shortcode
