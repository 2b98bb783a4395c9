#pragma once
// Sealed host records: "VH21." and URL-safe Base64 (no padding) of nonce,
// ChaCha20-Poly1305 ciphertext of the record's JSON, and tag, under the key of
// the record's short code. Anyone may read the public stores; only someone
// with the code can open what is there, and a record opens under no other code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reach/shortcode_record.hpp"
#include "util/result.hpp"

namespace vh::shortcode {

inline constexpr std::string_view kSealedPrefix = "VH21.";
// Records older than this are stale: the host would have republished.
inline constexpr std::uint64_t kRecordMaxAgeSecs = 43'200;

// Fails with "Serialize ShortCodeRecord: {}", "AEAD encrypt ShortCodeRecord failed"
// or the key's "SHA-256 failed: {}".
Result<std::string> seal_shortcode_record(const ShortCodeRecord& record,
                                          std::string_view normalized_code);

// The record in `sealed` when it opens under `code` (as the user gave it),
// names that same code and is at most 12 hours old at `now_secs`; else nothing.
std::optional<ShortCodeRecord> decrypt_shortcode_record(std::string_view code,
                                                        std::string_view sealed,
                                                        std::uint64_t now_secs);
// As above, at the current Unix second.
std::optional<ShortCodeRecord> decrypt_shortcode_record(std::string_view code,
                                                        std::string_view sealed);

}  // namespace vh::shortcode
