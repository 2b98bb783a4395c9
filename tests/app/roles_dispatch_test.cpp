// The executable's command-line dispatch: which role each line reaches, with
// every message and exit code as a caller sees them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/main_usage.hpp"
#include "app_sandbox.hpp"
#include "platform/udp_socket.hpp"

namespace vh::testing {
namespace {

namespace fs = std::filesystem;

// The viewer is told of a video driver that does not exist, so its window
// fails at once and it returns that failure.
const std::string kViewerFailure = "Native Client error: CreateWindowExW failed: ";

// The benchmark's banner and its first scenario's running line.
const std::string kBenchFirstLines =
    std::string(77, '=') +
    "\n  VellHarbor v2.3.0 — 2-Machine Live Hardware + WAN Gameplay Stress Simulator\n" +
    std::string(77, '=') + "\n\n[Running 1. LAN Gigabit (0.4ms RTT, 0% loss)] ...\n";

struct DispatchCase {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
    bool err_is_prefix = false;
};

TEST(Dispatch, EachLineReachesItsRoleWithItsMessagesAndExitCode) {
    const std::string usage(app::usage_text());
    const std::string eacute7 = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    const DispatchCase cases[] = {
        {"help", {"--help"}, 0, usage, ""},
        {"short help after other roles", {"--selftest", "--connect", "x", "-h"}, 0, usage, ""},
        // The benchmark's first host finds its UDP port taken (below).
        {"benchmark", {"--bench-2pc", "--connect", "x"}, 1, kBenchFirstLines,
         "BENCH-2PC FAILED: Failed binding UDP port 19810: ", true},
        {"connect", {"--connect", "127.0.0.1", "--port", "+8080", "--pin", "4711"}, 1,
         "Connecting Native D3D11 Client to 127.0.0.1 ...\n", kViewerFailure, true},
        {"connect takes --port as its target", {"--connect", "--port", "9000"}, 1,
         "Connecting Native D3D11 Client to --port ...\n", kViewerFailure, true},
        {"non-ASCII arguments pass the link test",
         {eacute7, "\xff\xfe", "--connect", "m\xC3\xA1y.invalid"}, 1,
         "Connecting Native D3D11 Client to m\xC3\xA1y.invalid ...\n", kViewerFailure, true},
        {"a link over --connect, silent and 0 whatever the viewer does",
         {"--connect", "x", "VELLHARBOR://connect/127.0.0.1?fullscreen=0"}, 0, "", ""},
    };
    AppSandbox box;
    const auto port_taken =
        platform::UdpSocket::bind(platform::UdpAddress::ipv4({0, 0, 0, 0}, 19810));
    ASSERT_TRUE(port_taken) << port_taken.error();
    for (const auto& c : cases) {
        const ChildEnd end = run_app(c.args, box.env({{"SDL_VIDEODRIVER", "none-such"}}));
        EXPECT_EQ(end.exit_code, c.exit_code) << c.what << " (signal " << end.signal << ")";
        EXPECT_EQ(end.out, c.out) << c.what;
        if (c.err_is_prefix) {
            EXPECT_TRUE(end.err.starts_with(c.err) && end.err.ends_with("\n")) << c.what << ": "
                                                                              << end.err;
        } else {
            EXPECT_EQ(end.err, c.err) << c.what;
        }
    }
}

// The self-test comes before the benchmark. Without a display its first
// check fails: the banner, that check's header, its failure, nothing after.
TEST(Dispatch, SelfTestOverBenchmarkStopsAtItsFirstCheckWithoutADisplay) {
    AppSandbox box;
    const ChildEnd end =
        run_app({"--bench-2pc", "--selftest"}, box.env({{"DISPLAY", std::nullopt}}));
    EXPECT_EQ(end.exit_code, 1) << end.out << end.err;
    EXPECT_EQ(end.out, std::string(66, '=') +
                           "\n  VellHarbor v2.3.0 — Automated Hardware & Cross-Network Self-Test\n" +
                           std::string(66, '=') +
                           "\n\n[1/11] Testing Hybrid-GPU Display Enumeration & DXGI Capture...\n");
    EXPECT_EQ(end.err, "SELFTEST FAILED: No displays enumerated\n");
}

// Uninstall ends this user's running copies, so it runs only where it sees
// nothing but itself: a private PID namespace.
TEST(Dispatch, UninstallOverSelfTestIsSilent) {
    AppSandbox box;
    std::vector<std::string> argv = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc",
                                     app_executable().string(), "--selftest", "--uninstall"};
    AppChild child(argv, box.env());
    const ChildEnd end = child.wait();
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "");
}

TEST(Dispatch, StartUpRemovesTheUpdatersBackupsBesideTheExecutable) {
    AppSandbox box;
    const fs::path dir = box.tmp.path() / "install";
    fs::create_directories(dir);
    fs::copy_file(app_executable(), dir / "vellharbor");
    box.tmp.write("install/vellharbor.old.1767000000000", "old copy");
    box.tmp.write("install/notes.old.txt", "notes");
    box.tmp.write("install/NOTES.OLD", "notes");

    AppChild child({(dir / "vellharbor").string(), "--help"}, box.env());
    const ChildEnd end = child.wait();
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_FALSE(fs::exists(dir / "vellharbor.old.1767000000000"));
    EXPECT_TRUE(fs::exists(dir / "notes.old.txt"));
    EXPECT_TRUE(fs::exists(dir / "NOTES.OLD"));
    EXPECT_TRUE(fs::exists(dir / "vellharbor"));
}

}  // namespace
}  // namespace vh::testing
