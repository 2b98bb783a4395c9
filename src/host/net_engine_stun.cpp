#include <algorithm>
#include <deque>
#include <mutex>
#include <random>

#include "host/net_engine.hpp"

namespace vh::host {
namespace {

using TransactionId = std::array<uint8_t, kStunTransactionIdBytes>;

constexpr uint8_t kMagicCookie[4] = {0x21, 0x12, 0xA4, 0x42};
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr size_t kMinAnswerBytes = 32;

struct OutstandingTransactions {
    std::mutex mutex;
    std::deque<TransactionId> ids;  // oldest first
};

OutstandingTransactions& outstanding() {
    static OutstandingTransactions table;
    return table;
}

// Unpredictable ids keep off-path senders from forging answers; the standard
// library's device reads the kernel's cryptographic generator.
TransactionId fresh_transaction_id() {
    static std::mutex device_mutex;
    static std::random_device device;
    TransactionId id{};
    std::lock_guard lock(device_mutex);
    for (size_t i = 0; i < id.size(); i += 4) {
        const uint32_t word = device();
        for (size_t b = 0; b < 4; ++b) id[i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    return id;
}

bool is_outstanding(std::span<const uint8_t> id) {
    auto& table = outstanding();
    std::lock_guard lock(table.mutex);
    return std::any_of(table.ids.begin(), table.ids.end(), [&](const TransactionId& known) {
        return std::equal(known.begin(), known.end(), id.begin(), id.end());
    });
}

uint16_t be16(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

}  // namespace

std::string Ipv4SocketAddress::to_string() const {
    return dotted(address) + ":" + std::to_string(port);
}

std::array<uint8_t, kStunRequestBytes> build_stun_binding_request() {
    const TransactionId id = fresh_transaction_id();
    {
        auto& table = outstanding();
        std::lock_guard lock(table.mutex);
        table.ids.push_back(id);
        while (table.ids.size() > kOutstandingStunTransactions) table.ids.pop_front();
    }
    std::array<uint8_t, kStunRequestBytes> request{};
    request[0] = 0x00;
    request[1] = 0x01;  // Binding Request
    // Bytes 2 and 3: message length 0, no attributes.
    std::copy(std::begin(kMagicCookie), std::end(kMagicCookie), request.begin() + 4);
    std::copy(id.begin(), id.end(), request.begin() + 8);
    return request;
}

std::optional<Ipv4SocketAddress> parse_stun_xor_mapped_address(std::span<const uint8_t> d) {
    if (d.size() < kMinAnswerBytes) return std::nullopt;
    if (d[0] != 0x01 || d[1] != 0x01) return std::nullopt;  // Binding Success Response
    if (!std::equal(std::begin(kMagicCookie), std::end(kMagicCookie), d.begin() + 4)) {
        return std::nullopt;
    }
    if (!is_outstanding(d.subspan(8, kStunTransactionIdBytes))) return std::nullopt;
    // The message-length field is not trusted; the walk stays inside the
    // datagram instead.
    size_t offset = 20;
    while (offset + 4 <= d.size()) {
        const uint16_t type = be16(d, offset);
        const size_t length = be16(d, offset + 2);
        if (offset + 4 + length > d.size()) return std::nullopt;
        if (type == kXorMappedAddress && length >= 8 && d[offset + 5] == 0x01) {
            Ipv4SocketAddress mapped;
            mapped.port = static_cast<uint16_t>(be16(d, offset + 6) ^ 0x2112);
            for (size_t i = 0; i < 4; ++i) mapped.address[i] = d[offset + 8 + i] ^ kMagicCookie[i];
            return mapped;
        }
        offset += 4 + ((length + 3) & ~size_t{3});
    }
    return std::nullopt;
}

}  // namespace vh::host
