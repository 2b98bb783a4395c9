#include "reach/record_cipher.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "protocol/aead.hpp"

namespace vh::shortcode {
namespace {

// Fixed for every instance: changing either label orphans every record that
// hosts have published. They are distinct so a topic never reveals a key.
constexpr std::string_view kSealLabel = "vellharbor.rec.seal.v1";
constexpr std::string_view kTopicLabel = "vellharbor.rec.topic.v1";
static_assert(kSealLabel.size() == 22);
static_assert(kTopicLabel.size() == 23);

// The crypto library's reason for its last failure, for the message.
std::string crypto_error_text() {
    const unsigned long code = ERR_peek_last_error();
    if (code == 0) return "no reason given";
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Fails rather than handing back a digest of zeros: a key of zeros would seal
// every host's record alike, and a topic of zeros would put them all in one place.
Result<std::array<std::uint8_t, 32>> sha256_of(std::string_view label, std::string_view code) {
    ERR_clear_error();  // so that a failure names its own reason
    std::array<std::uint8_t, 32> digest{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int length = 0;
    const bool done = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                      EVP_DigestUpdate(ctx, label.data(), label.size()) == 1 &&
                      EVP_DigestUpdate(ctx, code.data(), code.size()) == 1 &&
                      EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 &&
                      length == digest.size();
    EVP_MD_CTX_free(ctx);
    if (!done) return fail("SHA-256 failed: " + crypto_error_text());
    return digest;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> RecordCipher::seal(
    std::span<const std::uint8_t, kRecordNonceSize> nonce,
    std::span<const std::uint8_t> plain) const {
    std::vector<std::uint8_t> out(plain.size() + kRecordTagSize);
    if (!protocol::aead::seal(key, nonce, {}, plain, out.data())) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> RecordCipher::open(
    std::span<const std::uint8_t, kRecordNonceSize> nonce,
    std::span<const std::uint8_t> sealed) const {
    if (sealed.size() < kRecordTagSize) return std::nullopt;
    std::vector<std::uint8_t> out(sealed.size() - kRecordTagSize);
    if (!protocol::aead::open(key, nonce, {}, sealed, out.data())) return std::nullopt;
    return out;
}

Result<RecordCipher> derive_aead_cipher(std::string_view normalized_code) {
    auto digest = sha256_of(kSealLabel, normalized_code);
    if (!digest) return std::move(digest).take_error();
    return RecordCipher{*digest};
}

Result<std::string> topic_hash_for_code(std::string_view normalized_code) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto digest = sha256_of(kTopicLabel, normalized_code);
    if (!digest) return fail(digest.error());
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        out.push_back(kHex[(*digest)[i] >> 4]);
        out.push_back(kHex[(*digest)[i] & 15]);
    }
    return out;
}

std::optional<std::array<std::uint8_t, kRecordNonceSize>> fresh_record_nonce() {
    std::array<std::uint8_t, kRecordNonceSize> nonce{};
    if (RAND_bytes(nonce.data(), int(nonce.size())) != 1) return std::nullopt;
    return nonce;
}

}  // namespace vh::shortcode
