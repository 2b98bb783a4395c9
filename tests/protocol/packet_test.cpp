#include "protocol/packet.hpp"

#include <gtest/gtest.h>

#include <new>

#include "protocol/clock.hpp"
#include "test_bytes.hpp"

namespace vh::protocol {
namespace {

using test::Bytes;
using test::bytes_of;

Bytes header(std::uint8_t kind, std::uint32_t seq = 7, std::uint64_t ts = 99) {
    return encode_packet(kind, seq, ts, {}, SessionCipher{});
}

TEST(PacketHeader, LayoutIsLittleEndianAfterMagicAndVersion) {
    const Bytes payload = bytes_of("abc");
    const Bytes packet =
        encode_packet(5, 0x04030201u, 0x0c0b0a0908070605ull, payload, SessionCipher{});
    const Bytes expected = {'V', 'H', 1, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 'a', 'b', 'c'};
    EXPECT_EQ(packet, expected);
}

TEST(DecodePacket, ChecksInTheStatedOrder) {
    const SessionCipher cipher = SessionCipher::from_pin("2468");
    struct Case {
        const char* name;
        Bytes datagram;
        std::string_view error;
    };
    Bytes wrong_magic_and_kind = header(5);
    wrong_magic_and_kind[0] = 'X';
    wrong_magic_and_kind[3] = 200;
    Bytes wrong_version = header(5);
    wrong_version[2] = 2;
    Bytes kind0 = header(1);
    kind0[3] = 0;
    Bytes kind18 = header(1);
    kind18[3] = 18;
    const Case cases[] = {
        {"empty", {}, kErrPacketTooShort},
        {"15 bytes",
         [] {
             Bytes b = header(12);
             b.pop_back();
             return b;
         }(),
         kErrPacketTooShort},
        {"wrong magic beats wrong kind", wrong_magic_and_kind, kErrBadMagicVersion},
        {"wrong version", wrong_version, kErrBadMagicVersion},
        {"kind 0", kind0, kErrUnknownPacketType},
        {"kind 18", kind18, kErrUnknownPacketType},
        {"sealed kind with no tag", header(5), kErrAuthFailed},
        {"sealed kind, 15 bytes after header",
         [] {
             Bytes b = header(5);
             b.resize(31, 0);
             return b;
         }(),
         kErrAuthFailed},
    };
    for (const Case& c : cases) {
        auto result = decode_packet(c.datagram, cipher);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

TEST(DecodePacket, SixteenPlainBytesGiveAnEmptyPayload) {
    for (const SessionCipher& cipher : {SessionCipher{}, SessionCipher::from_pin("1")}) {
        for (std::uint8_t kind : {12, 13, 14}) {
            auto decoded = decode_packet(header(kind, 3, 4), cipher);
            ASSERT_TRUE(decoded.ok());
            EXPECT_EQ(decoded->kind, kind);
            EXPECT_EQ(decoded->seq, 3u);
            EXPECT_EQ(decoded->timestamp_us, 4u);
            EXPECT_TRUE(decoded->payload.empty());
        }
    }
    auto plain = decode_packet(header(5), SessionCipher{});
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(plain->payload.empty());
}

TEST(SealedPacket, RoundTripsEveryKindUnderTheRightSealingRule) {
    const SessionCipher cipher = SessionCipher::from_pin("secret pin");
    const Bytes payload = bytes_of("payload bytes");
    for (std::uint8_t kind = 1; kind <= 17; ++kind) {
        const Bytes packet = encode_packet(kind, 1000 + kind, 5555, payload, cipher);
        const bool sealed = kind != 12 && kind != 13 && kind != 14;
        EXPECT_EQ(packet.size(), 16 + payload.size() + (sealed ? 16 : 0)) << int(kind);
        EXPECT_EQ(Bytes(packet.begin() + 16, packet.begin() + 16 + payload.size()) == payload,
                  !sealed)
            << int(kind);
        auto decoded = decode_packet(packet, cipher);
        ASSERT_TRUE(decoded.ok()) << int(kind);
        EXPECT_EQ(decoded->kind, kind);
        EXPECT_EQ(decoded->seq, 1000u + kind);
        EXPECT_EQ(decoded->timestamp_us, 5555u);
        EXPECT_EQ(decoded->payload, payload);
    }
}

TEST(SealedPacket, SeqKindAndPayloadAreCoveredButTimestampIsNot) {
    const SessionCipher cipher = SessionCipher::from_pin("2468");
    const Bytes original = encode_packet(5, 42, 1'700'000'000'000'000, bytes_of("{}"), cipher);

    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes b = original;
        b[at] = value;
        return decode_packet(b, cipher);
    };
    EXPECT_EQ(changed(4, 43).error(), kErrAuthFailed);                 // seq
    EXPECT_EQ(changed(3, 11).error(), kErrAuthFailed);                 // another sealed kind
    EXPECT_EQ(changed(16, original[16] ^ 1).error(), kErrAuthFailed);  // ciphertext
    EXPECT_EQ(changed(original.size() - 1, original.back() ^ 1).error(), kErrAuthFailed);  // tag
    auto retimed = changed(8, original[8] ^ 0xff);
    ASSERT_TRUE(retimed.ok());
    EXPECT_EQ(test::to_text(retimed->payload), "{}");

    EXPECT_EQ(decode_packet(original, SessionCipher::from_pin("2469")).error(), kErrAuthFailed);
}

TEST(SealedPacket, ReceiverWithoutCipherSeesCiphertextAndTag) {
    const SessionCipher cipher = SessionCipher::from_pin("2468");
    const Bytes packet = encode_packet(11, 9, 0, bytes_of("{\"a\":1}"), cipher);
    auto decoded = decode_packet(packet, SessionCipher{});
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->payload, Bytes(packet.begin() + 16, packet.end()));
}

TEST(SealedPacket, ReusedBufferGivesTheSameBytes) {
    const SessionCipher cipher = SessionCipher::from_pin("2468");
    Bytes buffer(5000, 0xee);
    const Bytes payload(1166, 0x5a);
    encode_packet_into(buffer, 1, 77, 123, payload, cipher);
    EXPECT_EQ(buffer, encode_packet(1, 77, 123, payload, cipher));
    encode_packet_into(buffer, 12, 78, 124, bytes_of("pin"), cipher);
    EXPECT_EQ(buffer, encode_packet(12, 78, 124, bytes_of("pin"), cipher));
}

TEST(SessionCipher, PinIsTrimmedOfUnicodeWhiteSpace) {
    const auto key_of = [](std::string_view pin) {
        const SessionCipher c = SessionCipher::from_pin(pin);
        EXPECT_TRUE(c.has_key()) << pin;
        return Bytes(c.key().begin(), c.key().end());
    };
    // Fixed derivations: a change of label or layout would break every peer.
    EXPECT_EQ(key_of("1234"),
              test::from_hex("f3f191fca51655b5d48c62b95ef969a9ec0a36f7bf9d48b08421cde954339d48"));
    EXPECT_EQ(key_of("Mật khẩu 42"),
              test::from_hex("e52f5dfd7af28e4f1480fe9ae7b7ad910ac5ef689200a74286b1f3cdcf59aa5e"));
    EXPECT_EQ(key_of("  1234\t\n"), key_of("1234"));
    EXPECT_EQ(key_of("\u00a01234\u3000"), key_of("1234"));  // no-break and ideographic space
    EXPECT_NE(key_of("12 34"), key_of("1234"));

    for (std::string_view blank : {"", "   ", "\t\r\n", "\u2003\u00a0"})
        EXPECT_FALSE(SessionCipher::from_pin(blank).has_key()) << blank;
}

TEST(SessionCipher, BlankPinSendsEverythingPlain) {
    const SessionCipher none = SessionCipher::from_pin("   ");
    const Bytes payload = bytes_of("K");
    const Bytes packet = encode_packet(9, 1, 2, payload, none);
    EXPECT_EQ(packet.size(), 17u);
    EXPECT_EQ(decode_packet(packet, none)->payload, payload);
}

TEST(SessionCipher, DestroyedCopyLeavesNoKeyBytes) {
    const SessionCipher original = SessionCipher::from_pin("1234");
    alignas(SessionCipher) unsigned char storage[sizeof(SessionCipher)];
    auto* copy = new (storage) SessionCipher(original);
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(copy->key().data());
    const std::size_t key_offset = static_cast<std::size_t>(key_bytes - storage);
    ASSERT_LE(key_offset + 32, sizeof storage);
    ASSERT_EQ(Bytes(key_bytes, key_bytes + 32),
              Bytes(original.key().begin(), original.key().end()));
    copy->~SessionCipher();
    EXPECT_EQ(Bytes(storage + key_offset, storage + key_offset + 32), Bytes(32, 0));
    // The original keeps working.
    EXPECT_TRUE(decode_packet(encode_packet(5, 1, 1, bytes_of("x"), original), original).ok());
}

TEST(SessionCipher, MovedFromCopyStillHoldsItsOwnBytesUntilDestroyed) {
    SessionCipher a = SessionCipher::from_pin("1234");
    SessionCipher b = std::move(a);  // copies: both wipe their own bytes on destruction
    EXPECT_TRUE(a.has_key());
    EXPECT_TRUE(b.has_key());
}

TEST(NowMicros, IsWallClockMicroseconds) {
    const std::uint64_t now = now_micros();
    EXPECT_GT(now, 1'600'000'000'000'000ull);  // after September 2020
    EXPECT_LT(now, 4'000'000'000'000'000ull);
}

}  // namespace
}  // namespace vh::protocol
