#pragma once
// The few MQTT 3.1.1 packets the short-code stores need, written byte by
// byte, and the scan that finds a sealed record in what a broker sent.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vh::shortcode {

inline constexpr std::array<std::uint8_t, 2> kMqttDisconnect = {0xE0, 0x00};
inline constexpr std::uint16_t kMqttKeepAliveSecs = 30;

// The variable-length "remaining length" (7 bits a byte, low group first);
// nothing for values beyond the four-byte maximum.
std::optional<std::vector<std::uint8_t>> mqtt_remaining_length(std::size_t value);

// "{prefix}" and a fresh random 32-bit number as 8 lower-case hex digits.
std::string mqtt_client_id(std::string_view prefix);

// Clean session, no will, no user, no password, keep-alive 30 s.
std::vector<std::uint8_t> mqtt_connect_packet(std::string_view client_id);
// QoS 0 with RETAIN, so the broker keeps the last record for late readers.
std::vector<std::uint8_t> mqtt_publish_retained_packet(std::string_view topic,
                                                       std::string_view payload);
// Packet identifier 1, requested QoS 0.
std::vector<std::uint8_t> mqtt_subscribe_packet(std::string_view topic);

// Accepts exactly 4 bytes starting 0x20 with return code 0; else
// "MQTT CONNACK rejected: [b0, b1, b2, b3]".
Status check_mqtt_connack(std::span<const std::uint8_t> bytes);

// The first sealed text ("VH21." and more, trimmed) carried by a complete
// PUBLISH packet in `buffer`; nothing until such a packet has arrived whole.
std::optional<std::string> extract_mqtt_publish_payload(std::span<const std::uint8_t> buffer);

}  // namespace vh::shortcode
