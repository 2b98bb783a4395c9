// The test environment's stranger: a datagram from the peer namespace reaches
// this one over the veth pair and carries the peer's own address.
#include "support/peer_netns.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vh::testing {
namespace {

TEST(PeerNamespaceTest, ADatagramFromThePeerArrivesFromItsOwnAddress) {
    VH_REQUIRE_PEER_NAMESPACE(peer);
    const int here = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(here, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(here, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(here, reinterpret_cast<sockaddr*>(&local), &len), 0);
    timeval wait{2, 0};
    setsockopt(here, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    const int there = socket_in_peer(peer, AF_INET, SOCK_DGRAM);
    ASSERT_GE(there, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = local.sin_port;
    inet_pton(AF_INET, peer.host_address.c_str(), &to.sin_addr);
    ASSERT_EQ(sendto(there, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);

    // Loopback is not reachable from there: the peer is a machine of its own.
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)sendto(there, "y", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);

    char byte = 0;
    sockaddr_in from{};
    len = sizeof from;
    ASSERT_EQ(recvfrom(here, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &len), 1);
    EXPECT_EQ(byte, 'x');
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    EXPECT_EQ(std::string(text), peer.peer_address);
    EXPECT_EQ(recv(here, &byte, 1, MSG_DONTWAIT), -1);
    close(there);
    close(here);
}

}  // namespace
}  // namespace vh::testing
