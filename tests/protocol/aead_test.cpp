/*
 * Checks sealing and opening against one fixed vector of key, nonce, associated data, plaintext
 * and expected output. Sealed data is the cipher text followed directly by its 16-byte tag, and
 * opening takes that same layout back. Each test builds its own vector and sizes the output buffer
 * before the call, since both functions receive only a bare pointer to write to.
 */
#include "protocol/aead.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace vh::protocol {
namespace {

using test::Bytes;
using test::from_hex;

// RFC 8439 section 2.8.2: the AEAD construction's published example.
struct Rfc8439Vector {
    Bytes key = from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    Bytes nonce = from_hex("070000004041424344454647");
    Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7");
    Bytes plain = test::bytes_of(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    Bytes cipher_text = from_hex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
        "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
        "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
        "3ff4def08e4b7a9de576d26586cec64b6116");
    Bytes tag = from_hex("1ae10b594f09e26a7e902ecbd0600691");

    // The view borrows the vector's bytes, so it must not outlive this object. The fixed extent
    // requires exactly 32 bytes in the key.
    std::span<const std::uint8_t, 32> key_span() const {
        return std::span<const std::uint8_t, 32>(key.data(), 32);
    }
    std::span<const std::uint8_t, 12> nonce_span() const {
        return std::span<const std::uint8_t, 12>(nonce.data(), 12);
    }
};

TEST(Aead, SealMatchesRfc8439Vector) {
    const Rfc8439Vector v;
    Bytes out(v.plain.size() + aead::kTagSize);
    ASSERT_TRUE(aead::seal(v.key_span(), v.nonce_span(), v.aad, v.plain, out.data()));
    EXPECT_EQ(Bytes(out.begin(), out.end() - 16), v.cipher_text);
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), v.tag);
}

TEST(Aead, OpenRecoversRfc8439PlaintextAndRejectsTampering) {
    const Rfc8439Vector v;
    Bytes sealed = v.cipher_text;
    sealed.insert(sealed.end(), v.tag.begin(), v.tag.end());
    Bytes out(v.plain.size());
    ASSERT_TRUE(aead::open(v.key_span(), v.nonce_span(), v.aad, sealed, out.data()));
    EXPECT_EQ(out, v.plain);

    // One flipped bit must be enough, wherever it falls: the cipher text is 114 bytes, so these
    // are its first byte (0), its last (113) and the last byte of the tag (129).
    for (std::size_t at : {std::size_t{0}, v.cipher_text.size() - 1, sealed.size() - 1}) {
        Bytes bad = sealed;
        bad[at] ^= 0x01;
        EXPECT_FALSE(aead::open(v.key_span(), v.nonce_span(), v.aad, bad, out.data())) << at;
    }
    // The associated data is not carried in the sealed bytes, yet a change to it must still fail
    // the tag.
    Bytes other_aad = v.aad;
    other_aad[0] ^= 1;
    EXPECT_FALSE(aead::open(v.key_span(), v.nonce_span(), other_aad, sealed, out.data()));
    // Fifteen bytes cannot hold even a tag; an unsigned length minus the tag size would wrap
    // around here.
    EXPECT_FALSE(aead::open(v.key_span(), v.nonce_span(), v.aad,
                            std::span(sealed).first(aead::kTagSize - 1), out.data()));
}

TEST(Aead, EmptyPlaintextStillCarriesATag) {
    const Rfc8439Vector v;
    Bytes out(aead::kTagSize);
    ASSERT_TRUE(aead::seal(v.key_span(), v.nonce_span(), {}, {}, out.data()));
    // One spare byte gives a non-null pointer, which an empty vector does not guarantee.
    Bytes nothing(1);
    EXPECT_TRUE(aead::open(v.key_span(), v.nonce_span(), {}, out, nothing.data()));
}

}  // namespace
}  // namespace vh::protocol
