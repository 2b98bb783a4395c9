// The TCP reachability probe the short-code path tries each address with.
#include <gtest/gtest.h>

#include "files/tcp_probe.hpp"
#include "scripted_ws_host.hpp"

namespace vh::file_share {
namespace {

TEST(TcpProbe, ReachableOnlyWhereSomethingListensAtANumericAddress) {
    testing::ScriptedWsHost listening;
    uint16_t closed;
    {
        testing::ScriptedWsHost gone;
        closed = gone.port();
    }
    EXPECT_TRUE(probe_tcp_reachable("127.0.0.1", listening.port()));
    EXPECT_FALSE(probe_tcp_reachable("127.0.0.1", closed));
    // No name lookups, and nothing that is not one address.
    EXPECT_FALSE(probe_tcp_reachable("localhost", listening.port()));
    EXPECT_FALSE(probe_tcp_reachable("127.0.0.1:1", listening.port()));
    EXPECT_FALSE(probe_tcp_reachable("", listening.port()));
    // A bracketed IPv6 address is an address (nobody listens on ::1 here).
    EXPECT_FALSE(probe_tcp_reachable("[::1]", closed));
}

}  // namespace
}  // namespace vh::file_share
