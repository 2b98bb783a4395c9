#pragma once
// The packet cipher of one hosting session or viewer connection: either absent
// (no PIN, every payload travels plain) or one ChaCha20-Poly1305 key derived
// from the PIN. Immutable; copied by value into every thread that seals or
// opens packets. Each copy wipes its key bytes when it is destroyed.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vh::protocol {

class SessionCipher {
  public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kTagSize = 16;

    // Absent cipher: packets travel plain.
    SessionCipher() = default;

    // Trims Unicode white space from both ends; an empty result gives no cipher.
    static SessionCipher from_pin(std::string_view pin);

    // A cipher with the given raw key (benchmarks, tests).
    static SessionCipher from_key(std::span<const std::uint8_t, kKeySize> key);

    // Copies only: a moved-from cipher must still wipe its own bytes, and the
    // implicit move would leave them behind.
    SessionCipher(const SessionCipher& other);
    SessionCipher& operator=(const SessionCipher& other);
    ~SessionCipher();

    bool has_key() const { return present_; }
    std::span<const std::uint8_t, kKeySize> key() const { return key_; }

    // Seals `plain` for packet (kind, seq): writes ciphertext and tag to `out`
    // (room for plain.size() + kTagSize). Requires has_key().
    bool seal(std::uint8_t kind, std::uint32_t seq, std::span<const std::uint8_t> plain,
              std::uint8_t* out) const;

    // Opens ciphertext-and-tag of packet (kind, seq) into `out` (room for
    // sealed.size() - kTagSize). False on any authentication failure.
    bool open(std::uint8_t kind, std::uint32_t seq, std::span<const std::uint8_t> sealed,
              std::uint8_t* out) const;

  private:
    void wipe();

    std::array<std::uint8_t, kKeySize> key_{};
    bool present_ = false;
};

// The labels around the PIN in the key derivation and the tag ending every
// nonce. Both ends must use these exact bytes.
inline constexpr std::string_view kPinKeyLabelPrefix = "VellHarbor-PIN";     // 14 bytes
inline constexpr std::string_view kPinKeyLabelSuffix = "media-session-key";  // 17 bytes
inline constexpr std::string_view kNonceTag = "VHTP-v1";                     // 7 bytes
static_assert(kPinKeyLabelPrefix.size() == 14);
static_assert(kPinKeyLabelSuffix.size() == 17);
static_assert(kNonceTag.size() == 7);

// The 12-byte nonce of packet (kind, seq): seq little-endian, kind, the tag.
std::array<std::uint8_t, 12> packet_nonce(std::uint8_t kind, std::uint32_t seq);

}  // namespace vh::protocol
