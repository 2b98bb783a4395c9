#include "protocol/packet.hpp"

#include <cstring>
#include <string>

#include "protocol/byte_order.hpp"

namespace vh::protocol {
namespace {

bool seals(std::uint8_t kind, const SessionCipher& cipher) {
    return cipher.has_key() && is_sealed_kind(kind);
}

void write_header(std::uint8_t* out, std::uint8_t kind, std::uint32_t seq,
                  std::uint64_t timestamp_us) {
    out[0] = kPacketMagic0;
    out[1] = kPacketMagic1;
    out[2] = kPacketVersion;
    out[3] = kind;
    store_u32(out + 4, seq);
    store_u64(out + 8, timestamp_us);
}

}  // namespace

std::size_t encoded_packet_size(std::uint8_t kind, std::size_t payload_size,
                                const SessionCipher& cipher) {
    return kPacketHeaderSize + payload_size + (seals(kind, cipher) ? SessionCipher::kTagSize : 0);
}

void encode_packet_into(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint32_t seq,
                        std::uint64_t timestamp_us, std::span<const std::uint8_t> payload,
                        const SessionCipher& cipher) {
    out.resize(encoded_packet_size(kind, payload.size(), cipher));
    write_header(out.data(), kind, seq, timestamp_us);
    if (seals(kind, cipher)) {
        // Only a broken crypto library fails here; a packet that cannot be
        // sealed must not leave in clear, so it leaves with a zero tag that
        // no receiver accepts.
        if (!cipher.seal(kind, seq, payload, out.data() + kPacketHeaderSize))
            std::memset(out.data() + kPacketHeaderSize, 0, out.size() - kPacketHeaderSize);
    } else if (!payload.empty()) {
        std::memcpy(out.data() + kPacketHeaderSize, payload.data(), payload.size());
    }
}

std::vector<std::uint8_t> encode_packet(std::uint8_t kind, std::uint32_t seq,
                                        std::uint64_t timestamp_us,
                                        std::span<const std::uint8_t> payload,
                                        const SessionCipher& cipher) {
    std::vector<std::uint8_t> out;
    encode_packet_into(out, kind, seq, timestamp_us, payload, cipher);
    return out;
}

vh::Result<DecodedPacket> decode_packet(std::span<const std::uint8_t> datagram,
                                        const SessionCipher& cipher) {
    if (datagram.size() < kPacketHeaderSize) return vh::fail(std::string(kErrPacketTooShort));
    const std::uint8_t* h = datagram.data();
    if (h[0] != kPacketMagic0 || h[1] != kPacketMagic1 || h[2] != kPacketVersion)
        return vh::fail(std::string(kErrBadMagicVersion));
    const std::uint8_t kind = h[3];
    if (kind < kMinPacketKind || kind > kMaxPacketKind)
        return vh::fail(std::string(kErrUnknownPacketType));

    DecodedPacket packet;
    packet.kind = kind;
    packet.seq = load_u32(h + 4);
    packet.timestamp_us = load_u64(h + 8);
    const auto body = datagram.subspan(kPacketHeaderSize);
    if (seals(kind, cipher)) {
        if (body.size() < SessionCipher::kTagSize) return vh::fail(std::string(kErrAuthFailed));
        packet.payload.resize(body.size() - SessionCipher::kTagSize);
        if (!cipher.open(kind, packet.seq, body, packet.payload.data()))
            return vh::fail(std::string(kErrAuthFailed));
    } else {
        packet.payload.assign(body.begin(), body.end());
    }
    return packet;
}

}  // namespace vh::protocol
