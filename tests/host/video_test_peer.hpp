#pragma once
// A viewer's receiving end on loopback for the send-path tests: a bound UDP
// socket that collects datagrams and opens them with the session cipher.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/udp_socket.hpp"
#include "protocol/packet.hpp"
#include "protocol/sequence_counter.hpp"

namespace vh::testing {

// A shared sequence counter over [first, end) (the counter cannot be moved).
inline std::shared_ptr<protocol::SequenceCounter> counter(uint32_t first, uint64_t end) {
    return std::shared_ptr<protocol::SequenceCounter>(
        new protocol::SequenceCounter(protocol::SequenceCounter::with_range(first, end)));
}

struct LoopbackPeer {
    std::shared_ptr<platform::UdpSocket> socket;
    platform::UdpAddress address;

    static LoopbackPeer open(std::chrono::milliseconds timeout = std::chrono::milliseconds(200)) {
        LoopbackPeer peer;
        auto bound = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
        EXPECT_TRUE(bound) << (bound ? "" : bound.error());
        if (!bound) return peer;
        peer.socket = *bound;
        (void)peer.socket->set_receive_timeout(timeout);
        peer.address = *peer.socket->local_address();
        peer.address.ip = platform::UdpAddress::loopback_v4(0).ip;
        return peer;
    }

    // The next datagram as received; none after the receive time-out.
    std::optional<std::vector<uint8_t>> receive() {
        std::vector<uint8_t> buffer(65536);
        auto got = socket->receive(buffer);
        if (got.kind != platform::UdpReceive::Kind::data) return std::nullopt;
        buffer.resize(std::min(got.bytes, buffer.size()));
        return buffer;
    }

    // Every datagram until the line goes quiet for one receive time-out.
    std::vector<std::vector<uint8_t>> drain() {
        std::vector<std::vector<uint8_t>> all;
        while (auto d = receive()) all.push_back(std::move(*d));
        return all;
    }
};

}  // namespace vh::testing
