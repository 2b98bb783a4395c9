// The STUN keep-alive thread: its request cadence on a simulated clock, and a
// session that learns its public address from Debian's STUN server on loopback.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <thread>

#include "host/session_udp_rx.hpp"
#include "host/stun_keepalive.hpp"
#include "stun_loopback_server.hpp"

namespace vh::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

std::shared_ptr<platform::UdpSocket> bound_socket() {
    auto socket = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    EXPECT_TRUE(socket) << socket.error();
    return socket ? *socket : nullptr;
}

HostPort host_port_of(const platform::UdpSocket& socket) {
    return {"127.0.0.1", socket.local_address()->port};
}

std::vector<Bytes> drain(platform::UdpSocket& socket) {
    std::vector<Bytes> got;
    while (auto d = receive_within(socket, 20ms)) got.push_back(std::move(*d));
    return got;
}

const host::LocalIpv4Lists kAddresses{{"192.168.1.20"}, {"Tailscale P2P \u00b7 100.70.0.1"}};

// Runs the thread body on a simulated clock until `ticks` ticks have passed.
void run_ticks(host::StunKeepAliveCells cells, int ticks) {
    host::StunKeepAliveHooks hooks;
    int slept = 0;
    hooks.sleep_for = [&, stop = cells.stop](std::chrono::milliseconds d) {
        EXPECT_EQ(d, 100ms);
        if (++slept == ticks) stop->store(true);
    };
    hooks.list_addresses = [] { return kAddresses; };
    host::run_stun_keepalive(std::move(cells), hooks);
    EXPECT_EQ(slept, ticks);
}

TEST(StunKeepAlive, AsksBothServersAtOnceAndThenEveryTwentyFiveSeconds) {
    host::HostEngine engine;
    auto first = bound_socket(), second = bound_socket(), session = bound_socket();
    ASSERT_TRUE(first && second && session);
    const std::vector<HostPort> servers = {host_port_of(*first), host_port_of(*second)};

    // Ticks 0, 250 and 500 of 501: three requests, each the same 20 bytes to
    // both servers, with a fresh transaction id every time.
    run_ticks(host::stun_keepalive_cells(engine, session, servers), 501);
    const auto to_first = drain(*first), to_second = drain(*second);
    ASSERT_EQ(to_first.size(), 3u);
    EXPECT_EQ(to_second, to_first);
    for (const Bytes& request : to_first) {
        ASSERT_EQ(request.size(), 20u);
        EXPECT_EQ(Bytes(request.begin(), request.begin() + 8),
                  (Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));
    }
    EXPECT_NE(to_first[0], to_first[1]);
    EXPECT_NE(to_first[1], to_first[2]);
    const auto telemetry = engine.telemetry->copy();
    EXPECT_EQ(telemetry.local_ips, kAddresses.lan);
    EXPECT_EQ(telemetry.vpn_ips, kAddresses.vpn);

    // Without a socket handle the thread only fills the telemetry and waits.
    engine.stop->store(false);
    engine.telemetry->set({});
    run_ticks(host::stun_keepalive_cells(engine, nullptr, servers), 300);
    EXPECT_TRUE(drain(*first).empty());
    EXPECT_EQ(engine.telemetry->copy().local_ips, kAddresses.lan);
}

std::shared_ptr<host::HostEngine> quiet_engine() {
    host::HostEngineSetup s;
    s.list_displays = [] { return std::vector<capture::DisplayInfo>{}; };
    s.list_addresses = [] { return kAddresses; };
    s.load_host_code = [] { return std::string("ABCD-EFGH"); };
    s.cloudflared_found = [] { return false; };
    s.current_cursor_shape = [] { return host::CursorShapePtr{}; };
    s.connect_pool =
        [](virtual_pads::RumbleSender) -> Result<std::shared_ptr<virtual_pads::VirtualPadPool>> {
        return fail("ViGEmBus driver not found");
    };
    return host::HostEngine::create(std::move(s));
}

TEST(StunKeepAlive, SessionLearnsItsPublicAddressFromARealStunServer) {
    if (!LoopbackStunServer::installed()) GTEST_SKIP() << "coturn is not installed";
    LoopbackStunServer stun;
    ASSERT_TRUE(stun.started());
    // The settings, as a deployment would give them.
    ::setenv("VELLHARBOR_STUN_SERVER_1", stun.servers()[0].text().c_str(), 1);
    ::setenv("VELLHARBOR_STUN_SERVER_2", stun.servers()[1].text().c_str(), 1);
    ASSERT_EQ(host::configured_stun_servers(), stun.servers());

    auto engine = quiet_engine();
    auto bound = platform::UdpSocket::bind(platform::UdpAddress::ipv4({0, 0, 0, 0}, 0));
    ASSERT_TRUE(bound) << bound.error();
    auto session = *bound;
    ASSERT_TRUE(session->set_receive_timeout(25ms));
    const auto expected = platform::UdpAddress::loopback_v4(session->local_address()->port);

    auto rx = host::spawn_udp_receive_loop({"", engine, session, protocol::SessionCipher{}});
    ASSERT_TRUE(rx) << rx.error();
    auto keepalive =
        host::spawn_stun_keepalive_thread(host::stun_keepalive_cells(*engine, session));
    ASSERT_TRUE(keepalive) << keepalive.error();

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!engine->stun_public_addr->copy() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    engine->stop->store(true);
    keepalive->join();
    rx->join();

    EXPECT_EQ(engine->stun_public_addr->copy(), expected);
    EXPECT_EQ(engine->telemetry->copy().stun_public_addr, expected.to_string());
    EXPECT_EQ(engine->telemetry->copy().local_ips, host::get_local_and_vpn_ipv4s().lan);
}

}  // namespace
}  // namespace vh::testing
