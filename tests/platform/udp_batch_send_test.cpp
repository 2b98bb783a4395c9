// Batched sends on loopback: the datagrams that arrive are exactly the ones
// given, in order, for every address, whichever way they reached the kernel;
// a socket on which segmentation offload fails steps down and loses nothing;
// an address that cannot be reached costs only its own datagrams.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/udp_batch_send.hpp"
#include "platform/udp_socket.hpp"

namespace vh::platform {
namespace {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<UdpSocket> bound_socket() {
    auto bound = UdpSocket::bind(UdpAddress::loopback_v4(0));
    EXPECT_TRUE(bound) << (bound ? "" : bound.error());
    return bound ? *bound : nullptr;
}

struct Receiver {
    std::shared_ptr<UdpSocket> socket = bound_socket();
    UdpAddress address = UdpAddress::loopback_v4(socket->local_address()->port);

    Receiver() {
        (void)socket->set_receive_timeout(std::chrono::milliseconds(100));
        const int size = 4 << 20;
        (void)::setsockopt(socket->native(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    std::vector<Bytes> drain() {
        std::vector<Bytes> all;
        Bytes buffer(65536);
        for (;;) {
            const UdpReceive got = socket->receive(buffer);
            if (got.kind != UdpReceive::Kind::data) return all;
            all.emplace_back(buffer.begin(), buffer.begin() + long(got.bytes));
        }
    }
};

// Runs of equal sizes with shorter ends, as a frame's data and parity
// fragments come; every datagram's bytes tell its place.
std::vector<Bytes> frame_like_datagrams() {
    std::vector<Bytes> d;
    const size_t sizes[] = {1198, 1198, 1198, 1198, 1198, 1198, 1198, 1198, 1198, 1198, 1198,
                            1198, 1198, 1198, 431,  1216, 1216, 1216, 1216, 1216, 1216, 449};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        Bytes b(sizes[i]);
        for (size_t k = 0; k < b.size(); ++k) b[k] = uint8_t(i * 31 + k);
        d.push_back(std::move(b));
    }
    return d;
}

std::vector<std::span<const uint8_t>> spans(const std::vector<Bytes>& d) {
    return {d.begin(), d.end()};
}

TEST(UdpBatchSend, EveryAddressGetsTheSameDatagramsInOrder) {
    auto socket = bound_socket();
    Receiver a, b;
    UdpBatchSender sender(socket);
    const auto datagrams = frame_like_datagrams();
    const UdpAddress to[] = {a.address, b.address};
    EXPECT_EQ(sender.send(spans(datagrams), to), 0u);
    EXPECT_EQ(a.drain(), datagrams);
    EXPECT_EQ(b.drain(), datagrams);
    // This kernel has the offload on loopback; nothing made it step down.
    EXPECT_EQ(sender.mode(), UdpBatchMode::segmented);
}

TEST(UdpBatchSend, EachStepDeliversTheSameDatagrams) {
    for (const UdpBatchMode mode :
         {UdpBatchMode::segmented, UdpBatchMode::messages, UdpBatchMode::single}) {
        auto socket = bound_socket();
        Receiver a;
        UdpBatchSender sender(socket);
        sender.limit_mode(mode);
        const auto datagrams = frame_like_datagrams();
        const UdpAddress to[] = {a.address};
        EXPECT_EQ(sender.send(spans(datagrams), to), 0u) << int(mode);
        EXPECT_EQ(a.drain(), datagrams) << int(mode);
        EXPECT_EQ(sender.mode(), mode);
    }
}

TEST(UdpBatchSend, RefusedOffloadStepsDownAndLosesNothing) {
    auto socket = bound_socket();
    // Without UDP checksums the kernel refuses segmentation offload (EINVAL)
    // while plain datagrams still go.
    const int on = 1;
    ASSERT_EQ(::setsockopt(socket->native(), SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);
    Receiver a, b;
    UdpBatchSender sender(socket);
    const auto datagrams = frame_like_datagrams();
    const UdpAddress to[] = {a.address, b.address};
    EXPECT_EQ(sender.send(spans(datagrams), to), 0u);
    EXPECT_EQ(sender.mode(), UdpBatchMode::messages);
    EXPECT_EQ(a.drain(), datagrams);
    EXPECT_EQ(b.drain(), datagrams);
    // Later batches go one message per datagram from the start.
    EXPECT_EQ(sender.send(spans(datagrams), to), 0u);
    EXPECT_EQ(a.drain(), datagrams);
    EXPECT_EQ(b.drain(), datagrams);
}

TEST(UdpBatchSend, AnUnreachableAddressCostsOnlyItsOwnDatagrams) {
    auto socket = bound_socket();
    Receiver a;
    UdpBatchSender sender(socket);
    const auto datagrams = frame_like_datagrams();
    // No route leads there from the test's namespace: every send to it fails.
    const UdpAddress nowhere = UdpAddress::ipv4({192, 0, 2, 1}, 9);
    const UdpAddress to[] = {nowhere, a.address};
    EXPECT_EQ(sender.send(spans(datagrams), to), datagrams.size());
    EXPECT_EQ(a.drain(), datagrams);
    // The address was at fault, not the offload.
    EXPECT_EQ(sender.mode(), UdpBatchMode::segmented);
}

}  // namespace
}  // namespace vh::platform
