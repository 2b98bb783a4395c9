// Sealing and opening one full video fragment packet, beside the bare OpenSSL
// ChaCha20-Poly1305 calls on the same bytes: the difference is what the packet
// layer itself costs.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "protocol/packet.hpp"

namespace {

using vh::protocol::SessionCipher;

constexpr std::size_t kPayload = 1166;  // a 1150-byte fragment with its 16-byte header

std::vector<std::uint8_t> payload_bytes() {
    std::vector<std::uint8_t> p(kPayload);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return p;
}

void BM_SealPacketReusedBuffer(benchmark::State& state) {
    const SessionCipher cipher = SessionCipher::from_pin("bench pin 2468");
    const auto payload = payload_bytes();
    std::vector<std::uint8_t> out;
    std::uint32_t seq = 1;
    for (auto _ : state) {
        vh::protocol::encode_packet_into(out, 1, seq++, 1'700'000'000'000'000, payload, cipher);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_SealPacketReusedBuffer);

void BM_SealPacketNewBuffer(benchmark::State& state) {
    const SessionCipher cipher = SessionCipher::from_pin("bench pin 2468");
    const auto payload = payload_bytes();
    std::uint32_t seq = 1;
    for (auto _ : state) {
        auto out = vh::protocol::encode_packet(1, seq++, 1'700'000'000'000'000, payload, cipher);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_SealPacketNewBuffer);

void BM_OpenPacket(benchmark::State& state) {
    const SessionCipher cipher = SessionCipher::from_pin("bench pin 2468");
    const auto packet = vh::protocol::encode_packet(1, 77, 1, payload_bytes(), cipher);
    for (auto _ : state) {
        auto decoded = vh::protocol::decode_packet(packet, cipher);
        benchmark::DoNotOptimize(decoded.ok());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_OpenPacket);

// The bare cipher: one prepared context, key and nonce set per packet, output
// into a preallocated buffer.
struct RawCipher {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::uint8_t key[32];
    std::uint8_t nonce[12] = {77, 0, 0, 0, 1, 'V', 'H', 'T', 'P', '-', 'v', '1'};
    RawCipher(bool encrypt) {
        for (int i = 0; i < 32; ++i) key[i] = std::uint8_t(i);
        if (encrypt)
            EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr);
        else
            EVP_DecryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr);
    }
    ~RawCipher() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    void seal(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
        int len = 0;
        EVP_EncryptInit_ex2(ctx, nullptr, key, nonce, nullptr);
        EVP_EncryptUpdate(ctx, out, &len, in, int(n));
        EVP_EncryptFinal_ex(ctx, out + n, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out + n);
    }
    bool open(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
        int len = 0;
        EVP_DecryptInit_ex2(ctx, nullptr, key, nonce, nullptr);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<std::uint8_t*>(in + n));
        EVP_DecryptUpdate(ctx, out, &len, in, int(n));
        return EVP_DecryptFinal_ex(ctx, out + n, &len) == 1;
    }
};

void BM_RawOpenSslSeal(benchmark::State& state) {
    RawCipher raw(true);
    const auto payload = payload_bytes();
    std::vector<std::uint8_t> out(kPayload + 16);
    for (auto _ : state) {
        raw.seal(payload.data(), kPayload, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_RawOpenSslSeal);

void BM_RawOpenSslOpen(benchmark::State& state) {
    RawCipher sealer(true);
    const auto payload = payload_bytes();
    std::vector<std::uint8_t> sealed(kPayload + 16);
    sealer.seal(payload.data(), kPayload, sealed.data());
    RawCipher raw(false);
    std::vector<std::uint8_t> out(kPayload);
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw.open(sealed.data(), kPayload, out.data()));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_RawOpenSslOpen);

}  // namespace
