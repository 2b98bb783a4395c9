#include "reach/record_seal.hpp"

#include <span>
#include <vector>

#include "reach/base64url.hpp"
#include "reach/record_cipher.hpp"
#include "reach/shortcode_codes.hpp"
#include "util/unicode.hpp"

namespace vh::shortcode {

Result<std::string> seal_shortcode_record(const ShortCodeRecord& record,
                                          std::string_view normalized_code) {
    auto json = write_shortcode_record(record);
    if (!json) return fail("Serialize ShortCodeRecord: " + json.error());
    const auto cipher = derive_aead_cipher(normalized_code);
    if (!cipher) return fail(cipher.error());
    const auto nonce = fresh_record_nonce();
    if (!nonce) return fail("AEAD encrypt ShortCodeRecord failed");
    const auto* plain = reinterpret_cast<const std::uint8_t*>(json->data());
    auto sealed = cipher->seal(*nonce, std::span<const std::uint8_t>(plain, json->size()));
    if (!sealed) return fail("AEAD encrypt ShortCodeRecord failed");
    std::vector<std::uint8_t> joined(nonce->begin(), nonce->end());
    joined.insert(joined.end(), sealed->begin(), sealed->end());
    return std::string(kSealedPrefix) + base64url_encode(joined);
}

std::optional<ShortCodeRecord> decrypt_shortcode_record(std::string_view code,
                                                        std::string_view sealed,
                                                        std::uint64_t now_secs) {
    const auto normalized = normalize_short_vellcode(code);
    if (!normalized) return std::nullopt;
    const std::string_view text = trim_white_space(sealed);
    if (text.size() < kSealedPrefix.size() || text.substr(0, kSealedPrefix.size()) != kSealedPrefix)
        return std::nullopt;
    const auto bytes = base64url_decode(text.substr(kSealedPrefix.size()));
    if (!bytes || bytes->size() < kRecordNonceSize + kRecordTagSize) return std::nullopt;

    const auto cipher = derive_aead_cipher(*normalized);
    if (!cipher) return std::nullopt;
    const std::span<const std::uint8_t> all(*bytes);
    const auto plain = cipher->open(all.first<kRecordNonceSize>(), all.subspan(kRecordNonceSize));
    if (!plain) return std::nullopt;

    auto record = parse_shortcode_record(
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!record) return std::nullopt;
    // The key already binds the record to the code; the code inside must say
    // the same, so a record copied under another topic is not taken.
    const auto inner = normalize_short_vellcode(record->code);
    if (!inner || *inner != *normalized) return std::nullopt;
    if (now_secs > record->ts_sec && now_secs - record->ts_sec > kRecordMaxAgeSecs)
        return std::nullopt;
    return std::move(*record);
}

std::optional<ShortCodeRecord> decrypt_shortcode_record(std::string_view code,
                                                        std::string_view sealed) {
    return decrypt_shortcode_record(code, sealed, now_unix_secs());
}

}  // namespace vh::shortcode
