#pragma once
// One media packet: the 16-byte header (magic "VH", version 1, kind, u32 seq,
// u64 timestamp_us, little-endian) followed by the payload, sealed with the
// session cipher for every kind but 12, 13 and 14 when a cipher exists.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/packet_kind.hpp"
#include "protocol/session_cipher.hpp"
#include "util/result.hpp"

namespace vh::protocol {

inline constexpr std::size_t kPacketHeaderSize = 16;
inline constexpr std::uint8_t kPacketVersion = 1;
inline constexpr std::uint8_t kPacketMagic0 = 'V';
inline constexpr std::uint8_t kPacketMagic1 = 'H';

// The four texts decode_packet fails with.
inline constexpr std::string_view kErrPacketTooShort = "Packet too short";
inline constexpr std::string_view kErrBadMagicVersion = "Invalid VHTP magic/version";
inline constexpr std::string_view kErrUnknownPacketType = "Unknown packet type";
inline constexpr std::string_view kErrAuthFailed =
    "AEAD authentication failed (wrong PIN or tampered packet)";

struct DecodedPacket {
    std::uint8_t kind = 0;
    std::uint32_t seq = 0;
    std::uint64_t timestamp_us = 0;
    std::vector<std::uint8_t> payload;  // opened plaintext, or the payload as received
};

// Size of the datagram encode_packet builds for this payload.
std::size_t encoded_packet_size(std::uint8_t kind, std::size_t payload_size,
                                const SessionCipher& cipher);

// The complete datagram. The caller picks seq from its side's SequenceCounter
// and timestamp_us as the kind asks (usually now_micros()).
std::vector<std::uint8_t> encode_packet(std::uint8_t kind, std::uint32_t seq,
                                        std::uint64_t timestamp_us,
                                        std::span<const std::uint8_t> payload,
                                        const SessionCipher& cipher);

// The same into a reused buffer (resized to the datagram, capacity kept), for
// senders that seal many packets in a row.
void encode_packet_into(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint32_t seq,
                        std::uint64_t timestamp_us, std::span<const std::uint8_t> payload,
                        const SessionCipher& cipher);

// Checks and opens one received datagram. Fails with exactly one of the four
// texts above; never allocates more than the datagram's own size.
vh::Result<DecodedPacket> decode_packet(std::span<const std::uint8_t> datagram,
                                        const SessionCipher& cipher);

}  // namespace vh::protocol
