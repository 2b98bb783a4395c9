// STUN answers as they arrive on the media socket, from anyone. The first byte
// picks the mode:
//   even: the rest is a datagram as received; when bit 1 of the first byte
//         is set (and the datagram holds one), its transaction id is replaced
//         by that of an outstanding request, so that the attribute walk is
//         reached;
//   odd:  the rest gives an address, a port and attributes that go in front of
//         a well-formed XOR-MAPPED-ADDRESS in a Binding Success Response; the
//         parser must find that address (the attributes before it are kept
//         well-formed but arbitrary).
// Invariants: only Binding Success Responses to outstanding ids read, and a
// built answer reads as the address it carries.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "host/net_engine.hpp"

using namespace vh::host;

namespace {

const std::array<uint8_t, kStunRequestBytes>& request() {
    static const auto r = build_stun_binding_request();
    return r;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void received_mode(std::span<const uint8_t> in, bool outstanding_id) {
    std::vector<uint8_t> datagram(in.begin(), in.end());
    if (outstanding_id && datagram.size() >= 20)
        std::copy(request().begin() + 8, request().end(), datagram.begin() + 8);
    const auto mapped = parse_stun_xor_mapped_address(datagram);
    if (!mapped) return;
    if (datagram.size() < 32 || datagram[0] != 0x01 || datagram[1] != 0x01) std::abort();
    if (!std::equal(request().begin() + 4, request().end(), datagram.begin() + 4)) std::abort();
    (void)mapped->to_string();
}

void built_mode(std::span<const uint8_t> in) {
    if (in.size() < 6) return;
    Ipv4SocketAddress want;
    std::copy_n(in.begin(), 4, want.address.begin());
    want.port = static_cast<uint16_t>((in[4] << 8) | in[5]);
    in = in.subspan(6);

    std::vector<uint8_t> d = {0x01, 0x01, 0, 0};
    d.insert(d.end(), request().begin() + 4, request().end());
    // Attributes of other types first: [type low byte][length][value], padded
    // to four bytes as the walk expects. 0x20 would be read as the answer.
    while (in.size() >= 2) {
        const uint16_t type = in[0] == 0x20 ? 0x8022 : in[0];
        const size_t length = std::min<size_t>(in[1], in.size() - 2);
        put16(d, type);
        put16(d, static_cast<uint16_t>(length));
        d.insert(d.end(), in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        d.resize(d.size() + ((4 - length % 4) % 4), 0);
        in = in.subspan(2 + length);
    }
    put16(d, 0x0020);
    put16(d, 8);
    d.push_back(0);
    d.push_back(0x01);
    put16(d, static_cast<uint16_t>(want.port ^ 0x2112));
    const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
    for (size_t i = 0; i < 4; ++i) d.push_back(want.address[i] ^ cookie[i]);
    const size_t body = d.size() - 20;
    d[2] = static_cast<uint8_t>(body >> 8);
    d[3] = static_cast<uint8_t>(body);

    const auto mapped = parse_stun_xor_mapped_address(d);
    if (!mapped || !(*mapped == want)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0)
        received_mode(rest, (data[0] & 2) != 0);
    else
        built_mode(rest);
    return 0;
}
