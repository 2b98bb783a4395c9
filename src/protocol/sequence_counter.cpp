#include "protocol/sequence_counter.hpp"

#include <openssl/rand.h>

#include <random>
#include <string>

namespace vh::protocol {
namespace {

// A value in [0, 2^29). The operating system's generator through OpenSSL;
// std::random_device as the fallback should OpenSSL refuse.
std::uint32_t random_start_offset() {
    std::uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
        std::random_device device;
        value = device();
    }
    return value & static_cast<std::uint32_t>(kSequenceStartSpan - 1);
}

}  // namespace

SequenceCounter SequenceCounter::for_host() {
    std::uint32_t offset = random_start_offset();
    if (offset == 0) offset = 1;  // 0 is never a host sequence number
    return SequenceCounter(offset, kHostSequenceEnd);
}

SequenceCounter SequenceCounter::for_viewer() {
    return SequenceCounter(kViewerSequenceBegin + random_start_offset(), kViewerSequenceEnd);
}

SequenceCounter SequenceCounter::with_range(std::uint32_t first, std::uint64_t end) {
    return SequenceCounter(first, end);
}

vh::Result<std::uint32_t> SequenceCounter::next() {
    std::uint64_t value = next_.load(std::memory_order_relaxed);
    do {
        if (value >= end_) return vh::fail(std::string(kErrSequenceExhausted));
    } while (!next_.compare_exchange_weak(value, value + 1, std::memory_order_relaxed));
    return static_cast<std::uint32_t>(value);
}

}  // namespace vh::protocol
