#include "protocol/aead.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace vh::protocol::aead {
namespace {

// Fetching the algorithm walks the provider tables; do it once per process.
const EVP_CIPHER* chacha20_poly1305() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return cipher;
}

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// A context bound to the algorithm once; later calls only set key and nonce,
// which skips creating the provider state on every packet.
ContextPtr make_context(bool encrypt) {
    const EVP_CIPHER* cipher = chacha20_poly1305();
    if (cipher == nullptr) return nullptr;
    ContextPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    const int ok = encrypt ? EVP_EncryptInit_ex2(ctx.get(), cipher, nullptr, nullptr, nullptr)
                           : EVP_DecryptInit_ex2(ctx.get(), cipher, nullptr, nullptr, nullptr);
    if (ok != 1) return nullptr;
    return ctx;
}

EVP_CIPHER_CTX* thread_context(bool encrypt) {
    thread_local ContextPtr seal_ctx;
    thread_local ContextPtr open_ctx;
    ContextPtr& slot = encrypt ? seal_ctx : open_ctx;
    if (!slot) slot = make_context(encrypt);
    return slot.get();
}

// EVP takes int lengths; walk longer inputs in pieces.
constexpr std::size_t kMaxChunk = INT_MAX / 2;

bool feed_aad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad, bool encrypt) {
    while (!aad.empty()) {
        const std::size_t n = aad.size() < kMaxChunk ? aad.size() : kMaxChunk;
        int outl = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &outl, aad.data(), int(n))
                               : EVP_DecryptUpdate(ctx, nullptr, &outl, aad.data(), int(n));
        if (ok != 1) return false;
        aad = aad.subspan(n);
    }
    return true;
}

bool feed_data(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out,
               bool encrypt) {
    while (!in.empty()) {
        const std::size_t n = in.size() < kMaxChunk ? in.size() : kMaxChunk;
        int outl = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &outl, in.data(), int(n))
                               : EVP_DecryptUpdate(ctx, out, &outl, in.data(), int(n));
        if (ok != 1 || outl != int(n)) return false;
        in = in.subspan(n);
        out += n;
    }
    return true;
}

}  // namespace

bool seal(std::span<const std::uint8_t, kKeySize> key,
          std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
          std::span<const std::uint8_t> plain, std::uint8_t* out) {
    EVP_CIPHER_CTX* ctx = thread_context(true);
    if (ctx == nullptr) return false;
    if (EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nonce.data(), nullptr) != 1) return false;
    if (!feed_aad(ctx, aad, true) || !feed_data(ctx, plain, out, true)) return false;
    int outl = 0;
    if (EVP_EncryptFinal_ex(ctx, out + plain.size(), &outl) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(kTagSize), out + plain.size()) == 1;
}

bool open(std::span<const std::uint8_t, kKeySize> key,
          std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
          std::span<const std::uint8_t> sealed, std::uint8_t* out) {
    if (sealed.size() < kTagSize) return false;
    const auto cipher_text = sealed.first(sealed.size() - kTagSize);
    const auto tag = sealed.last(kTagSize);
    EVP_CIPHER_CTX* ctx = thread_context(false);
    if (ctx == nullptr) return false;
    if (EVP_DecryptInit_ex2(ctx, nullptr, key.data(), nonce.data(), nullptr) != 1) return false;
    // The tag buffer is only read, whatever the control call's signature says.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(kTagSize),
                            const_cast<std::uint8_t*>(tag.data())) != 1)
        return false;
    if (!feed_aad(ctx, aad, false) || !feed_data(ctx, cipher_text, out, false)) return false;
    int outl = 0;
    return EVP_DecryptFinal_ex(ctx, out + cipher_text.size(), &outl) == 1;
}

}  // namespace vh::protocol::aead
