#pragma once
// ChaCha20-Poly1305 (RFC 8439) seal and open on caller-provided buffers, backed
// by OpenSSL. Each thread keeps its own pair of cipher contexts, so a call costs
// a key/nonce set-up and the cipher itself, without allocating.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vh::protocol::aead {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// Writes plain.size() ciphertext bytes followed by the 16-byte tag to `out`,
// which must have room for plain.size() + kTagSize bytes. False only when the
// cipher library fails.
bool seal(std::span<const std::uint8_t, kKeySize> key,
          std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
          std::span<const std::uint8_t> plain, std::uint8_t* out);

// Opens `sealed` (ciphertext then tag) into `out`, which must have room for
// sealed.size() - kTagSize bytes. False when the input is shorter than a tag or
// does not authenticate; `out` then holds nothing the caller may use.
bool open(std::span<const std::uint8_t, kKeySize> key,
          std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
          std::span<const std::uint8_t> sealed, std::uint8_t* out);

}  // namespace vh::protocol::aead
