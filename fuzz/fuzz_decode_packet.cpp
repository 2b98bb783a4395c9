// decode_packet on any byte string, with and without a cipher. A plain packet
// that decodes must encode back to the same bytes; a sealed one must re-seal
// to the same bytes (the cipher is deterministic for a given seq and kind).

#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/packet.hpp"

using namespace vh::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SessionCipher none;
    static const SessionCipher keyed = SessionCipher::from_pin("fuzz pin 1234");
    const std::span<const std::uint8_t> datagram(data, size);
    for (const SessionCipher* cipher : {&none, &keyed}) {
        auto decoded = decode_packet(datagram, *cipher);
        if (!decoded) {
            const std::string& e = decoded.error();
            if (e != kErrPacketTooShort && e != kErrBadMagicVersion && e != kErrUnknownPacketType &&
                e != kErrAuthFailed)
                std::abort();
            continue;
        }
        const auto again = encode_packet(decoded->kind, decoded->seq, decoded->timestamp_us,
                                         decoded->payload, *cipher);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    }
    return 0;
}
