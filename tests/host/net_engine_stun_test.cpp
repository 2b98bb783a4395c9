// STUN Binding request and answer bytes, and one real exchange with a
// loopback responder; plus the UDP buffer tuning on a real socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "host/net_engine.hpp"

namespace vh::host {
namespace {

using Bytes = std::vector<uint8_t>;

// A Binding Success answering `request`, with the given attributes.
Bytes answer_to(const std::array<uint8_t, 20>& request, const Bytes& attributes) {
    Bytes out(20 + attributes.size());
    out[0] = 0x01;
    out[1] = 0x01;
    out[2] = uint8_t(attributes.size() >> 8);
    out[3] = uint8_t(attributes.size());
    std::copy(request.begin() + 4, request.end(), out.begin() + 4);  // cookie and id
    std::copy(attributes.begin(), attributes.end(), out.begin() + 20);
    return out;
}

const Bytes kXorMapped127_9792 = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01,
                                  0x07, 0x52, 0x5E, 0x12, 0xA4, 0x43};

TEST(StunRequest, LayoutAndFreshTransactionIds) {
    std::set<Bytes> ids;
    for (int i = 0; i < 50; ++i) {
        const auto request = build_stun_binding_request();
        EXPECT_EQ(Bytes(request.begin(), request.begin() + 8),
                  (Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));
        ids.insert(Bytes(request.begin() + 8, request.end()));
    }
    EXPECT_EQ(ids.size(), 50u);
}

TEST(StunAnswer, XorMappedAddressOfAnOutstandingRequest) {
    const auto request = build_stun_binding_request();
    auto mapped = parse_stun_xor_mapped_address(answer_to(request, kXorMapped127_9792));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->port, 9792);
    EXPECT_EQ(mapped->to_string(), "127.0.0.1:9792");
}

TEST(StunAnswer, RejectedAnswers) {
    const auto request = build_stun_binding_request();
    const Bytes good = answer_to(request, kXorMapped127_9792);

    Bytes short_answer = good;
    short_answer.resize(31);
    Bytes wrong_type = good;
    wrong_type[1] = 0x11;  // Binding Error Response
    Bytes wrong_cookie = good;
    wrong_cookie[7] ^= 1;
    Bytes unknown_id = good;
    unknown_id[19] ^= 0xFF;
    Bytes runs_past_end = good;
    runs_past_end[23] = 0x09;  // XOR-MAPPED-ADDRESS claims 9 bytes, 8 present
    const Bytes ipv6_only =
        answer_to(request, {0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0x07, 0x52, 1,  2,  3,  4,
                            5,    6,    7,    8,    9,    10,   11,   12,   13, 14, 15, 16});
    const Bytes mapped_address_only =
        answer_to(request, {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x26, 0x40, 127, 0, 0, 1});

    const std::pair<const char*, const Bytes*> cases[] = {
        {"31 bytes", &short_answer},
        {"error response", &wrong_type},
        {"wrong cookie", &wrong_cookie},
        {"unknown transaction id", &unknown_id},
        {"attribute past the end", &runs_past_end},
        {"IPv6 only", &ipv6_only},
        {"MAPPED-ADDRESS only", &mapped_address_only},
    };
    for (const auto& [what, bytes] : cases) {
        EXPECT_FALSE(parse_stun_xor_mapped_address(*bytes)) << what;
    }
}

TEST(StunAnswer, WalkSkipsOtherAttributesWithTheirPadding) {
    const auto request = build_stun_binding_request();
    // SOFTWARE of length 5 (padded to 8), an IPv6 XOR-MAPPED-ADDRESS, then IPv4.
    Bytes attributes = {0x80, 0x22, 0x00, 0x05, 'v', 'h', '2', '3', '0', 0, 0, 0};
    const Bytes ipv6 = {0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0x07, 0x52, 1,  2,  3,  4,
                        5,    6,    7,    8,    9,    10,   11,   12,   13, 14, 15, 16};
    attributes.insert(attributes.end(), ipv6.begin(), ipv6.end());
    attributes.insert(attributes.end(), kXorMapped127_9792.begin(), kXorMapped127_9792.end());
    Bytes answer = answer_to(request, attributes);
    answer[2] = 0xFF;  // the message-length field is not relied upon
    answer[3] = 0xFF;
    auto mapped = parse_stun_xor_mapped_address(answer);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->to_string(), "127.0.0.1:9792");
}

TEST(StunAnswer, OldRequestsStopCountingAsOutstanding) {
    const auto oldest = build_stun_binding_request();
    const auto answer = answer_to(oldest, kXorMapped127_9792);
    for (size_t i = 0; i + 1 < kOutstandingStunTransactions; ++i) build_stun_binding_request();
    EXPECT_TRUE(parse_stun_xor_mapped_address(answer));
    build_stun_binding_request();
    EXPECT_FALSE(parse_stun_xor_mapped_address(answer));
}

// The address an XOR-MAPPED-ADDRESS attribute (IPv4) at `offset` holds, if
// one is there whole.
std::optional<std::string> xor_mapped_at(const Bytes& d, size_t offset) {
    if (offset + 12 > d.size() || d[offset] != 0x00 || d[offset + 1] != 0x20) return std::nullopt;
    if (((d[offset + 2] << 8) | d[offset + 3]) < 8 || d[offset + 5] != 0x01) return std::nullopt;
    const unsigned port = ((d[offset + 6] << 8) | d[offset + 7]) ^ 0x2112;
    const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
    std::string text;
    for (size_t i = 0; i < 4; ++i)
        text += std::to_string(d[offset + 8 + i] ^ cookie[i]) + (i < 3 ? "." : "");
    return text + ":" + std::to_string(port);
}

TEST(StunAnswer, AnyBytesAreReadWithoutHarm) {
    const auto request = build_stun_binding_request();
    const Bytes good = answer_to(request, kXorMapped127_9792);
    std::mt19937 rng(99);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes;
        if (round % 2 == 0) {
            // Noise never carries our cookie and transaction id.
            bytes.resize(rng() % 80);
            for (auto& b : bytes) b = uint8_t(rng());
            EXPECT_FALSE(parse_stun_xor_mapped_address(bytes)) << "round " << round;
            continue;
        }
        // Mutations of a valid answer reach the attribute walk.
        bytes = good;
        bytes.resize(21 + rng() % 40, 0);
        for (int k = 0; k < 4; ++k) bytes[20 + rng() % (bytes.size() - 20)] = uint8_t(rng());
        const auto mapped = parse_stun_xor_mapped_address(bytes);
        const bool first_kept =
            bytes.size() >= 32 && std::equal(good.begin() + 20, good.end(), bytes.begin() + 20);
        if (first_kept) {
            // The first attribute still whole: it is the answer, whatever follows.
            ASSERT_TRUE(mapped) << "round " << round;
            EXPECT_EQ(mapped->to_string(), "127.0.0.1:9792");
        }
        if (!mapped) {
            ++refused;
            continue;
        }
        ++accepted;
        // What is reported is an attribute of the datagram, lying whole inside
        // it on a 4-byte boundary.
        bool found = false;
        for (size_t offset = 20; offset + 12 <= bytes.size() && !found; offset += 4)
            found = xor_mapped_at(bytes, offset) == mapped->to_string();
        EXPECT_TRUE(found) << "round " << round << ": " << mapped->to_string();
    }
    // Both outcomes were reached, so the walk was exercised both ways.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

// A socket and its bound loopback address.
struct UdpSocket {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    UdpSocket() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t len = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    }
    ~UdpSocket() { close(fd); }
};

TEST(StunExchange, LoopbackResponderReportsTheSendersAddress) {
    UdpSocket server, client;
    ASSERT_GE(server.fd, 0);
    std::thread responder([&] {
        pollfd p{server.fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        uint8_t in[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(server.fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n != 20) return;
        Bytes answer{0x01, 0x01, 0x00, 0x0C};
        answer.insert(answer.end(), in + 4, in + 20);
        const uint16_t port = ntohs(from.sin_port) ^ 0x2112;
        uint8_t ip[4];
        std::memcpy(ip, &from.sin_addr.s_addr, 4);
        answer.insert(answer.end(), {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, uint8_t(port >> 8),
                                     uint8_t(port), uint8_t(ip[0] ^ 0x21), uint8_t(ip[1] ^ 0x12),
                                     uint8_t(ip[2] ^ 0xA4), uint8_t(ip[3] ^ 0x42)});
        sendto(server.fd, answer.data(), answer.size(), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&from), len);
    });
    const auto request = build_stun_binding_request();
    ASSERT_EQ(sendto(client.fd, request.data(), request.size(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&server.address), sizeof server.address),
              20);
    pollfd p{client.fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0);
    uint8_t in[128];
    const ssize_t n = recv(client.fd, in, sizeof in, 0);
    responder.join();
    ASSERT_GT(n, 0);
    auto mapped = parse_stun_xor_mapped_address(std::span<const uint8_t>(in, size_t(n)));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->to_string(), "127.0.0.1:" + std::to_string(ntohs(client.address.sin_port)));
}

TEST(UdpTuning, BuffersGrowAndIcmpErrorsStayOff) {
    UdpSocket sock;
    int before = 0;
    socklen_t len = sizeof before;
    getsockopt(sock.fd, SOL_SOCKET, SO_RCVBUF, &before, &len);
    const auto granted = tune_udp_socket_buffers(sock.fd);
    EXPECT_GE(granted.receive_bytes, before);
    EXPECT_GT(granted.send_bytes, 0);
    if (geteuid() == 0) {
        // Allowed to pass the system caps: the full 4 MiB (reported doubled).
        EXPECT_GE(granted.receive_bytes, platform::kStreamingUdpBufferBytes);
        EXPECT_GE(granted.send_bytes, platform::kStreamingUdpBufferBytes);
    }
    int recverr = 1;
    len = sizeof recverr;
    ASSERT_EQ(getsockopt(sock.fd, IPPROTO_IP, IP_RECVERR, &recverr, &len), 0);
    EXPECT_EQ(recverr, 0);
    EXPECT_EQ(tune_udp_socket_buffers(-1).receive_bytes, 0);  // a bad socket changes nothing
}

}  // namespace
}  // namespace vh::host
