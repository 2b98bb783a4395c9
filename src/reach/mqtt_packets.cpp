#include "reach/mqtt_packets.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <random>

#include "reach/record_seal.hpp"
#include "util/unicode.hpp"

namespace vh::shortcode {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(std::uint8_t((value >> 8) & 0xFF));
    out.push_back(std::uint8_t(value & 0xFF));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Builds fixed header + body; a body beyond MQTT's limit cannot be framed, and
// the packet comes back empty so that the send fails visibly downstream.
std::vector<std::uint8_t> framed(std::uint8_t type, const std::vector<std::uint8_t>& body) {
    const auto length = mqtt_remaining_length(body.size());
    if (!length) return {};
    std::vector<std::uint8_t> out;
    out.reserve(1 + length->size() + body.size());
    out.push_back(type);
    out.insert(out.end(), length->begin(), length->end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> mqtt_remaining_length(std::size_t value) {
    if (value > 268'435'455) return std::nullopt;
    std::vector<std::uint8_t> out;
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value > 0) byte |= 0x80;
        out.push_back(byte);
    } while (value > 0);
    return out;
}

std::string mqtt_client_id(std::string_view prefix) {
    std::uint32_t number = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&number), sizeof number) != 1) {
        // Only uniqueness among concurrent clients matters here.
        number = std::random_device{}();
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", number);
    return std::string(prefix) + hex;
}

std::vector<std::uint8_t> mqtt_connect_packet(std::string_view client_id) {
    std::vector<std::uint8_t> body;
    body.reserve(12 + client_id.size());
    put_u16(body, 4);
    put_text(body, "MQTT");
    body.push_back(0x04);  // protocol level 3.1.1
    body.push_back(0x02);  // clean session
    put_u16(body, kMqttKeepAliveSecs);
    put_u16(body, client_id.size());
    put_text(body, client_id);
    return framed(0x10, body);
}

std::vector<std::uint8_t> mqtt_publish_retained_packet(std::string_view topic,
                                                       std::string_view payload) {
    std::vector<std::uint8_t> body;
    body.reserve(2 + topic.size() + payload.size());
    put_u16(body, topic.size());
    put_text(body, topic);
    put_text(body, payload);
    return framed(0x31, body);
}

std::vector<std::uint8_t> mqtt_subscribe_packet(std::string_view topic) {
    std::vector<std::uint8_t> body;
    body.reserve(5 + topic.size());
    put_u16(body, 1);  // packet identifier
    put_u16(body, topic.size());
    put_text(body, topic);
    body.push_back(0x00);  // requested QoS
    return framed(0x82, body);
}

Status check_mqtt_connack(std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 4 && bytes[0] == 0x20 && bytes[3] == 0x00) return ok();
    std::string shown = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) shown += ", ";
        shown += std::to_string(bytes[i]);
    }
    shown += "]";
    return fail("MQTT CONNACK rejected: " + shown);
}

std::optional<std::string> extract_mqtt_publish_payload(std::span<const std::uint8_t> buffer) {
    std::size_t pos = 0;
    while (pos < buffer.size()) {
        const std::uint8_t type = buffer[pos];
        std::size_t cursor = pos + 1;
        std::size_t remaining = 0;
        std::size_t shift = 0;
        bool length_done = false;
        for (int i = 0; i < 4; ++i) {
            if (cursor >= buffer.size()) return std::nullopt;  // length still arriving
            const std::uint8_t byte = buffer[cursor++];
            remaining |= std::size_t(byte & 0x7F) << shift;
            shift += 7;
            if ((byte & 0x80) == 0) {
                length_done = true;
                break;
            }
        }
        if (!length_done) return std::nullopt;  // a fifth length byte is not MQTT
        if (buffer.size() - cursor < remaining) return std::nullopt;  // packet incomplete
        const std::size_t next = cursor + remaining;

        const bool is_publish = (type & 0xF0) == 0x30;
        if (is_publish && remaining >= 2) {
            const std::size_t topic_length =
                (std::size_t(buffer[cursor]) << 8) | buffer[cursor + 1];
            std::size_t header = topic_length + 2;
            if ((type & 0x06) != 0) header += 2;  // packet identifier of QoS 1 and 2
            if (header <= remaining) {
                const std::string_view payload(
                    reinterpret_cast<const char*>(buffer.data() + cursor + header),
                    remaining - header);
                if (is_valid_utf8(payload)) {
                    const std::string_view text = trim_white_space(payload);
                    if (text.size() > 4 && text.substr(0, kSealedPrefix.size()) == kSealedPrefix) {
                        return std::string(text);
                    }
                }
            }
        }
        pos = next;
    }
    return std::nullopt;
}

}  // namespace vh::shortcode
