#include "protocol/session_cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/aead.hpp"
#include "protocol/byte_order.hpp"
#include "util/unicode.hpp"

namespace vh::protocol {
namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// SHA-256 over prefix || pin || ":" || suffix, straight into `out`.
bool derive_key(std::string_view pin, std::uint8_t* out) {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    const auto feed = [&](std::string_view part) {
        return EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    };
    if (!feed(kPinKeyLabelPrefix) || !feed(pin) || !feed(":") || !feed(kPinKeyLabelSuffix))
        return false;
    unsigned int len = 0;
    return EVP_DigestFinal_ex(ctx.get(), out, &len) == 1 && len == SessionCipher::kKeySize;
}

}  // namespace

std::array<std::uint8_t, 12> packet_nonce(std::uint8_t kind, std::uint32_t seq) {
    std::array<std::uint8_t, 12> nonce{};
    store_u32(nonce.data(), seq);
    nonce[4] = kind;
    std::memcpy(nonce.data() + 5, kNonceTag.data(), kNonceTag.size());
    return nonce;
}

SessionCipher SessionCipher::from_pin(std::string_view pin) {
    SessionCipher cipher;
    const std::string_view trimmed = vh::trim_white_space(pin);
    if (trimmed.empty()) return cipher;
    if (!derive_key(trimmed, cipher.key_.data())) {
        // SHA-256 missing from the crypto library: no key can be agreed with
        // a peer, and sealing under a made-up key would be worse than stopping.
        std::fputs("vellharbor: SHA-256 unavailable in the crypto library\n", stderr);
        std::abort();
    }
    cipher.present_ = true;
    return cipher;
}

SessionCipher SessionCipher::from_key(std::span<const std::uint8_t, kKeySize> key) {
    SessionCipher cipher;
    std::memcpy(cipher.key_.data(), key.data(), kKeySize);
    cipher.present_ = true;
    return cipher;
}

SessionCipher::SessionCipher(const SessionCipher& other)
    : key_(other.key_), present_(other.present_) {}

SessionCipher& SessionCipher::operator=(const SessionCipher& other) {
    if (this != &other) {
        key_ = other.key_;
        present_ = other.present_;
    }
    return *this;
}

SessionCipher::~SessionCipher() {
    wipe();
}

void SessionCipher::wipe() {
    OPENSSL_cleanse(key_.data(), key_.size());
}

bool SessionCipher::seal(std::uint8_t kind, std::uint32_t seq, std::span<const std::uint8_t> plain,
                         std::uint8_t* out) const {
    const auto nonce = packet_nonce(kind, seq);
    return aead::seal(key_, nonce, {}, plain, out);
}

bool SessionCipher::open(std::uint8_t kind, std::uint32_t seq, std::span<const std::uint8_t> sealed,
                         std::uint8_t* out) const {
    const auto nonce = packet_nonce(kind, seq);
    return aead::open(key_, nonce, {}, sealed, out);
}

}  // namespace vh::protocol
