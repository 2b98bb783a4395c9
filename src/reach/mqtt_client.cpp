#include "reach/mqtt_client.hpp"

#include <algorithm>
#include <vector>

#include "reach/mqtt_packets.hpp"

namespace vh::shortcode {
namespace {

using namespace std::chrono;

// A record is a few hundred bytes; a broker that streams this much without
// one is not answering our question.
constexpr std::size_t kMaxCollectedBytes = 1u << 20;

milliseconds rounded_up_ms(nanoseconds timeout) {
    return duration_cast<milliseconds>(timeout + nanoseconds(999'999));
}

}  // namespace

Result<platform::TcpSocket> mqtt_connect_tcp(const MqttBroker& broker, nanoseconds timeout) {
    auto addresses = platform::resolve_tcp(broker.host, broker.port);
    if (!addresses) return fail("MQTT DNS failed: " + addresses.error());
    const std::size_t tries = std::min<std::size_t>(3, addresses->size());
    for (std::size_t i = 0; i < tries; ++i) {
        auto socket = platform::connect_tcp((*addresses)[i], timeout);
        if (!socket) continue;
        const milliseconds io_timeout = rounded_up_ms(timeout);
        socket->set_receive_timeout(io_timeout);
        socket->set_send_timeout(io_timeout);
        socket->set_no_delay(true);
        return std::move(*socket);
    }
    return fail("MQTT connect timed out");
}

Status mqtt_handshake(platform::TcpSocket& socket, std::string_view client_id_prefix) {
    const auto connect = mqtt_connect_packet(mqtt_client_id(client_id_prefix));
    if (auto sent = socket.send_all(connect); !sent) return sent;
    auto connack = socket.receive_exact(4);
    if (!connack) return std::move(connack).take_error();
    return check_mqtt_connack(*connack);
}

Status mqtt_publish_retained(const MqttBroker& broker, std::string_view topic,
                             std::string_view sealed) {
    auto socket = mqtt_connect_tcp(broker, milliseconds(2500));
    if (!socket) return std::move(socket).take_error();
    if (auto hs = mqtt_handshake(*socket, "vhp_"); !hs) return hs;
    // One write, so the broker never sees a half session between the two.
    std::vector<std::uint8_t> bytes = mqtt_publish_retained_packet(topic, sealed);
    if (bytes.empty()) return fail("MQTT payload too large");
    bytes.insert(bytes.end(), kMqttDisconnect.begin(), kMqttDisconnect.end());
    return socket->send_all(bytes);
}

Result<std::string> mqtt_fetch_retained(const MqttBroker& broker, std::string_view topic,
                                        steady_clock::time_point deadline,
                                        nanoseconds connect_timeout) {
    auto socket = mqtt_connect_tcp(broker, connect_timeout);
    if (!socket) return std::move(socket).take_error();
    if (auto hs = mqtt_handshake(*socket, "vhr_"); !hs) return std::move(hs).take_error();
    if (auto sent = socket->send_all(mqtt_subscribe_packet(topic)); !sent)
        return std::move(sent).take_error();
    // Short receives let the loop notice its deadline.
    socket->set_receive_timeout(milliseconds(250));

    std::vector<std::uint8_t> buffer;
    buffer.reserve(2048);
    std::uint8_t chunk[1024];
    while (steady_clock::now() < deadline) {
        const platform::ReceiveResult r = socket->receive_some(chunk, sizeof chunk);
        if (r.kind == platform::ReceiveResult::Kind::closed) break;
        if (r.kind == platform::ReceiveResult::Kind::data) {
            buffer.insert(buffer.end(), chunk, chunk + r.bytes);
        }
        if (auto payload = extract_mqtt_publish_payload(buffer)) {
            (void)socket->send_all(kMqttDisconnect);
            socket->close();
            return std::move(*payload);
        }
        if (buffer.size() > kMaxCollectedBytes) break;
    }
    return fail("MQTT retained message not found");
}

}  // namespace vh::shortcode
