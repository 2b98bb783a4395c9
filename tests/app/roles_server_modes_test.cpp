// The server modes of the executable: the headless host, the relay, the
// control center and its single instance, their start lines, their ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "app_sandbox.hpp"
#include "app_sockets.hpp"
#include "host/eventually.hpp"

namespace vh::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> with_exe(std::vector<std::string> args) {
    args.insert(args.begin(), app_executable().string());
    return args;
}

// The port that follows `prefix` in `out`, 0 when there is none.
uint16_t port_in_line(const std::string& out, const std::string& prefix) {
    if (!out.starts_with(prefix)) return 0;
    return static_cast<uint16_t>(std::atoi(out.c_str() + prefix.size()));
}

TEST(HostRole, HostsUntilAStopSignalAndFailsWhenItsPortIsTaken) {
    AppSandbox box;
    {
        HeldPort taken(SOCK_DGRAM, 9792);
        ASSERT_TRUE(taken.held()) << "UDP 9792 is in use on this machine";
        const ChildEnd end = run_app({"--host", "--pin", "4711", "--port", "0"}, box.env());
        EXPECT_EQ(end.exit_code, 1);
        EXPECT_EQ(end.out, "");
        EXPECT_TRUE(end.err.starts_with("Host start failed: Failed binding UDP port 9792: "))
            << end.err;
        EXPECT_TRUE(end.err.ends_with("\n")) << end.err;
    }
    for (const int stop : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(stop));
        AppChild host(with_exe({"--host", "--pin", "4711", "--port", "0"}), box.env());
        ASSERT_TRUE(host.wait_for_output(" & UDP :9792\n")) << host.err();
        // Port 0 asks the system for one; the line names the one it gave.
        const uint16_t http = port_in_line(host.out(), "VellHarbor Host active on HTTP/WS :");
        ASSERT_NE(http, 0) << host.out();
        EXPECT_EQ(host.out(),
                  "VellHarbor Host active on HTTP/WS :" + std::to_string(http) + " & UDP :9792\n");
        EXPECT_TRUE(tcp_accepts(http));
        EXPECT_FALSE(port_bindable(SOCK_DGRAM, 9792));
        host.send(stop);
        const ChildEnd end = host.wait();
        EXPECT_EQ(end.exit_code, 0) << "signal " << end.signal << ": " << end.err;
        EXPECT_TRUE(port_bindable(SOCK_DGRAM, 9792));
    }
}

TEST(RelayRole, PrintsItsAddressAndServesOnItsPort) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
        uint16_t listening;  // 0: a port of the system's choice
    };
    const Case cases[] = {
        // The port the system gave: the line's own, checked below.
        {{"--relay", "--port", "0"}, "", 0},
        {{"--relay", "--port", "+0"}, "", 0},
        {{"--relay", "--port", "70000"},
         "VellHarbor Double-NAT Relay Server listening on 0.0.0.0:9795\n",
         9795},
        {{"--relay", "--port", "-1"},
         "VellHarbor Double-NAT Relay Server listening on 0.0.0.0:9795\n",
         9795},
        {{"--relay", "--port"},
         "VellHarbor Double-NAT Relay Server listening on 0.0.0.0:9795\n",
         9795},
        // With both, the host line alone, on the relay's default port.
        {{"--relay", "--host"}, "VellHarbor Host active on HTTP/WS :9795 & UDP :9792\n", 9795},
    };
    AppSandbox box;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        AppChild relay(with_exe(c.args), box.env());
        std::string line = c.line;
        uint16_t listening = c.listening;
        if (listening == 0) {
            const std::string prefix = "VellHarbor Double-NAT Relay Server listening on 0.0.0.0:";
            ASSERT_TRUE(relay.wait_for_output("\n")) << relay.err();
            listening = port_in_line(relay.out(), prefix);
            ASSERT_NE(listening, 0) << relay.out();
            line = prefix + std::to_string(listening) + "\n";
        }
        ASSERT_TRUE(relay.wait_for_output(line)) << relay.err();
        EXPECT_TRUE(eventually([&] { return tcp_accepts(listening); }));
        relay.send(SIGINT);
        const ChildEnd end = relay.wait();
        EXPECT_EQ(end.exit_code, 0) << "signal " << end.signal << ": " << end.err;
        EXPECT_EQ(end.out, line);
        EXPECT_EQ(end.err, "");
    }
}

// The status of a WebSocket upgrade request to the child on loopback.
unsigned upgrade_status(uint16_t port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                                    "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char line[13] = {};
        std::size_t got = 0;
        while (got < 12) {
            const ssize_t n = ::recv(fd, line + got, 12 - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == 12) status = static_cast<unsigned>(std::atoi(line + 9));
    }
    ::close(fd);
    return status;
}

TEST(RelayRole, OffersNoViewerSession) {
    AppSandbox box;
    const uint16_t port = free_tcp_port();
    AppChild relay(with_exe({"--relay", "--port", std::to_string(port)}), box.env());
    ASSERT_TRUE(relay.wait_for_output(
        "VellHarbor Double-NAT Relay Server listening on 0.0.0.0:" + std::to_string(port) + "\n"))
        << relay.err();
    ASSERT_TRUE(eventually([&] { return tcp_accepts(port); }));
    EXPECT_EQ(upgrade_status(port, "/ws/stream"), 404u);
    EXPECT_EQ(upgrade_status(port, "/ws/stream?pin="), 404u);
    EXPECT_EQ(upgrade_status(port, "/ws/relay/room"), 101u);
    relay.send(SIGINT);
    EXPECT_EQ(relay.wait().exit_code, 0);
}

TEST(ServerModes, AServerThatCannotBindEndsWithItsErrorAndOne) {
    AppSandbox box;
    HeldPort taken(SOCK_STREAM, 0);
    ASSERT_TRUE(taken.held());
    const std::string port = std::to_string(taken.port());
    const std::string error =
        "Server exited with error: Failed binding HTTP/WS server on 0.0.0.0:" + port +
        ": Address already in use\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--relay", "--port", port},
         "VellHarbor Double-NAT Relay Server listening on 0.0.0.0:" + port + "\n"},
        {{"--no-ui", "--port", port}, ""},
    };
    for (const auto& [args, out] : cases) {
        const ChildEnd end = run_app(args, box.env());
        EXPECT_EQ(end.exit_code, 1) << args[0];
        EXPECT_EQ(end.out, out) << args[0];
        EXPECT_EQ(end.err, error) << args[0];
    }
}

// The first control center serves before it is asked anything, and it holds
// the single-instance lock from before it serves.
class ControlCenterTest : public ::testing::Test {
  protected:
    std::unique_ptr<AppChild> start_first(std::vector<std::string> args) {
        // The port goes first: "--connect" may stand last.
        args.insert(args.begin(), {"--port", std::to_string(first_port)});
        auto child = std::make_unique<AppChild>(with_exe(args), box.env());
        EXPECT_TRUE(eventually([&] { return tcp_accepts(first_port) || !child->running(); }, 30s));
        EXPECT_TRUE(child->running()) << child->err();
        return child;
    }

    AppSandbox box;
    uint16_t first_port = free_tcp_port();
};

TEST_F(ControlCenterTest, ASecondControlCenterOpensItsOwnUrlAndEnds) {
    box.add_recording_program("chromium");
    auto first = start_first({"--no-ui"});
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--port", "4567"}, "http://127.0.0.1:4567"},
        {{"--no-ui"}, "http://127.0.0.1:9790"},
    };
    int n = 0;
    for (const auto& [args, url] : cases) {
        const ChildEnd end = run_app(args, box.env());
        EXPECT_EQ(end.exit_code, 0) << url;
        EXPECT_EQ(end.out + end.err, "") << url;
        ASSERT_TRUE(eventually([&] { return box.recorded("chromium", n).size() >= 2; })) << url;
        EXPECT_EQ(box.recorded("chromium", n)[1], "--app=" + url);
        ++n;
    }
    EXPECT_TRUE(first->running());
    EXPECT_EQ(box.starts_of("chromium"), n);  // the first, with --no-ui, opened none
    first->send(SIGTERM);
    const ChildEnd end = first->wait();
    EXPECT_EQ(end.exit_code, 0) << "signal " << end.signal << ": " << end.err;
    EXPECT_EQ(end.out + end.err, "");
}

// On port 0 the control center serves on a port of the system's choice, and
// its window and a second start given port 0 too open that port.
TEST_F(ControlCenterTest, OnPortZeroTheWindowAndASecondStartNameTheRealPort) {
    box.add_recording_program("chromium");
    AppChild first(with_exe({"--port", "0"}), box.env());
    ASSERT_TRUE(eventually([&] { return box.recorded("chromium", 0).size() >= 2; }, 30s))
        << first.err();
    const std::string app = box.recorded("chromium", 0)[1];
    const std::string prefix = "--app=http://127.0.0.1:";
    ASSERT_TRUE(app.starts_with(prefix)) << app;
    const int port = std::atoi(app.c_str() + prefix.size());
    ASSERT_GT(port, 0) << app;
    EXPECT_EQ(app, prefix + std::to_string(port));
    EXPECT_TRUE(eventually([&] { return tcp_accepts(static_cast<uint16_t>(port)); }));

    const ChildEnd second = run_app({"--port", "0"}, box.env());
    EXPECT_EQ(second.exit_code, 0);
    ASSERT_TRUE(eventually([&] { return box.recorded("chromium", 1).size() >= 2; }));
    EXPECT_EQ(box.recorded("chromium", 1)[1], app);
    first.send(SIGTERM);
    EXPECT_EQ(first.wait().exit_code, 0);
}

TEST_F(ControlCenterTest, LinesThatNameNoOtherRoleRunTheControlCenter) {
    box.add_recording_program("chromium");
    const std::vector<std::string> lines[] = {{"--no-ui", "--connect"}, {"--HELP", "--no-ui"}};
    int n = 0;
    for (const auto& args : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        first_port = free_tcp_port();
        auto first = start_first(args);
        // Only a control center holds the lock that turns this one away.
        const ChildEnd second = run_app({"--no-ui", "--port", "1"}, box.env());
        EXPECT_EQ(second.exit_code, 0);
        ASSERT_TRUE(eventually([&] { return box.recorded("chromium", n).size() >= 2; }));
        EXPECT_EQ(box.recorded("chromium", n)[1], "--app=http://127.0.0.1:1");
        ++n;
        first->send(SIGINT);
        EXPECT_EQ(first->wait().exit_code, 0);
    }
}

TEST_F(ControlCenterTest, WithoutATrayHostTheWindowStillOpens) {
    box.add_recording_program("microsoft-edge");
    box.add_recording_program("chromium");
    auto center = start_first({});
    const std::string url = "http://127.0.0.1:" + std::to_string(first_port);
    ASSERT_TRUE(eventually([&] { return box.recorded("microsoft-edge").size() >= 2; }));
    EXPECT_EQ(box.recorded("microsoft-edge")[1], "--app=" + url);
    EXPECT_EQ(box.starts_of("chromium"), 0);
    // No session bus here: no tray, and so nothing but a signal ends it.
    EXPECT_TRUE(center->running());
    center->send(SIGTERM);
    const ChildEnd end = center->wait();
    EXPECT_EQ(end.exit_code, 0) << "signal " << end.signal << ": " << end.err;
}

}  // namespace
}  // namespace vh::testing
