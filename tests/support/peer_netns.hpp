#pragma once
// A peer that is not this machine: the test environment joins a second network
// namespace to ours with a veth pair (scripts/test-env.sh). A socket opened
// there reaches the program from VH_PEER_ADDR, an address that is neither
// loopback nor ours, as a stranger on the LAN would.

#include <optional>
#include <string>

namespace vh::testing {

struct PeerNamespace {
    std::string netns_path;    // what setns(2) takes
    std::string peer_address;  // the stranger's address, dotted IPv4
    std::string host_address;  // this side's address on the link, dotted IPv4
};

// The environment's peer namespace; none outside the test environment or
// where the kernel gave no veth pair.
std::optional<PeerNamespace> peer_namespace();

// socket(2) inside the peer namespace: the socket stays there for its whole
// life, whatever thread uses it later. -1 with errno set on failure.
int socket_in_peer(const PeerNamespace& peer, int domain, int type, int protocol = 0);

}  // namespace vh::testing

// Skips the current test when the environment offers no peer namespace.
#define VH_REQUIRE_PEER_NAMESPACE(var)                                                  \
    const auto var##_maybe = ::vh::testing::peer_namespace();                           \
    if (!var##_maybe) GTEST_SKIP() << "no peer network namespace (run in test-env.sh)"; \
    const ::vh::testing::PeerNamespace& var = *var##_maybe
