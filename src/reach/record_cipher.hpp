#pragma once
// The key and the store topic of a short code's record. Both come from the
// normalised code (eight upper-case characters, no dash) and a fixed label of
// their own, so a reader needs the code to find the record and to open it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vh::shortcode {

inline constexpr std::size_t kRecordNonceSize = 12;
inline constexpr std::size_t kRecordTagSize = 16;

// ChaCha20-Poly1305 (RFC 8439) under one record key, no associated data.
struct RecordCipher {
    std::array<std::uint8_t, 32> key{};

    // Ciphertext followed by the 16-byte tag; nothing when the cipher fails.
    std::optional<std::vector<std::uint8_t>> seal(
        std::span<const std::uint8_t, kRecordNonceSize> nonce,
        std::span<const std::uint8_t> plain) const;

    // The plaintext of ciphertext-and-tag; nothing when the tag does not verify.
    std::optional<std::vector<std::uint8_t>> open(
        std::span<const std::uint8_t, kRecordNonceSize> nonce,
        std::span<const std::uint8_t> sealed) const;
};

// Both fail with "SHA-256 failed: {reason}" when the crypto library cannot
// compute the digest.
Result<RecordCipher> derive_aead_cipher(std::string_view normalized_code);

// First 8 bytes of the topic digest as 16 lower-case hex digits.
Result<std::string> topic_hash_for_code(std::string_view normalized_code);

// A fresh nonce from the system's cryptographic random source.
std::optional<std::array<std::uint8_t, kRecordNonceSize>> fresh_record_nonce();

}  // namespace vh::shortcode
