// The quick tunnel with a fake cloudflared: a script that prints the lines the
// real program prints and then sleeps, exits or gets killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "reach/temp_dir.hpp"
#include "reach/tunnel.hpp"

namespace vh::tunnel {
namespace {

using namespace std::chrono;

constexpr const char* kUrlLine =
    "2026-12-26T10:00:00Z INF |  https://quiet-river-1234.trycloudflare.com                 |";

TEST(TunnelOutput, LabelOfThePrintedAddress) {
    const std::string suffix = ".trycloudflare.com";
    struct Case {
        std::string line;
        const char* label;  // nullptr: none counts
    };
    const std::string long_label = "a-" + std::string(79, 'b');
    const Case cases[] = {
        {kUrlLine, "quiet-river-1234"},
        {"INF https://api.trycloudflare.com then https://x-y.trycloudflare.com", "x-y"},
        {"INF https://api.trycloudflare.com", nullptr},
        {"https://Quiet-river.trycloudflare.com", nullptr},
        {"https://quiet.river-x.trycloudflare.com", nullptr},
        {"https://" + long_label + ".trycloudflare.com", nullptr},
        {"https://a-" + std::string(78, 'b') + ".trycloudflare.com", ""},  // 80 bytes counts
        {"http://plain-one.trycloudflare.com", nullptr},
        {"https://.trycloudflare.com", nullptr},
        {"https://old-one https://new-one.trycloudflare.com", "new-one"},
        {"no address here", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = find_tunnel_label(c.line, suffix);
        if (c.label == nullptr) {
            EXPECT_FALSE(got) << c.line;
        } else if (*c.label == '\0') {
            EXPECT_TRUE(got) << c.line;
        } else {
            EXPECT_EQ(got.value_or("<none>"), c.label) << c.line;
        }
    }
}

TEST(TunnelOutput, StateTransitions) {
    const std::string suffix = ".trycloudflare.com";
    TunnelState s;
    s.state = "starting";
    apply_tunnel_line(s, "ERR failed to request quick Tunnel: dial tcp", suffix, "");
    EXPECT_EQ(s.state, "error");
    EXPECT_EQ(s.error, kTextConnectFailed);
    apply_tunnel_line(s, kUrlLine, suffix, "4321");
    EXPECT_EQ(
        s, (TunnelState{"ready", "quiet-river-1234", "https://quiet-river-1234.trycloudflare.com",
                        "quiet-river-1234#4321", ""}));
    apply_tunnel_line(s, "context deadline exceeded", suffix, "4321");
    EXPECT_EQ(s.state, "ready");
    apply_tunnel_line(s, "INF https://later-one.trycloudflare.com", suffix, "");
    EXPECT_EQ(s.code, "later-one");
    apply_unexpected_end(s);
    EXPECT_EQ(s, (TunnelState{"error", "", "", "", kTextDroppedWhileReady}));
    apply_unexpected_end(s);
    EXPECT_EQ(s.error, kTextDroppedWhileReady);

    TunnelState early;
    early.state = "starting";
    apply_unexpected_end(early);
    EXPECT_EQ(early, (TunnelState{"error", "", "", "", kTextStoppedEarly}));
}

// PATH is this process's own; each test sets it to a private folder.
class FakeCloudflared : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* p = std::getenv("PATH")) saved_path = p;
        setenv("PATH", (dir.path() / "bin").c_str(), 1);
        std::filesystem::create_directories(dir.path() / "bin");
    }
    void TearDown() override {
        tunnel.reset();
        setenv("PATH", saved_path.c_str(), 1);
    }
    void script(const std::string& body) {
        const auto file = dir.write("bin/cloudflared", "#!/bin/sh\n" + body);
        ::chmod(file.c_str(), 0755);
    }
    void start(std::string_view pin = "") {
        auto started = InternetTunnel::start(9790, pin);
        ASSERT_TRUE(started) << started.error();
        tunnel = std::move(*started);
    }
    // Waits (up to 10 s) for the status to reach `state`.
    TunnelState await(const std::string& state) {
        TunnelState s;
        for (int i = 0; i < 1000; ++i) {
            s = tunnel->snapshot();
            if (s.state == state) break;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return s;
    }
    std::string read(const std::string& name) {
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(dir.path() / name);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (!text.empty() && text.back() == '\n') return text;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return {};
    }

    test::TempDir dir;
    std::string saved_path;
    std::unique_ptr<InternetTunnel> tunnel;
};

TEST_F(FakeCloudflared, ReadyWithCodeThenDisconnectedWhenKilledFromOutside) {
    script("echo \"$@\" > '" + (dir.path() / "args").string() + "'\n" +
           "printf 'INF Requesting new quick Tunnel\\r\\n%s\\r\\n' '" + kUrlLine + "' >&2\n" +
           "printf 'ERR failed to request quick Tunnel\\n' >&2\n"
           "exec /bin/sleep 600\n");
    start("  1234 ");
    const TunnelState ready = await("ready");
    EXPECT_EQ(ready, (TunnelState{"ready", "quiet-river-1234",
                                  "https://quiet-river-1234.trycloudflare.com",
                                  "quiet-river-1234#1234", ""}));
    EXPECT_EQ(read("args"),
              "tunnel --no-autoupdate --protocol http2 --url http://127.0.0.1:9790\n");

    ASSERT_GT(tunnel->child_pid(), 0);
    ::kill(tunnel->child_pid(), SIGKILL);
    EXPECT_EQ(await("error"), (TunnelState{"error", "", "", "", kTextDroppedWhileReady}));
}

TEST_F(FakeCloudflared, ConnectionFailureThenAddressAndBlankPin) {
    const std::string go = (dir.path() / "go").string();
    script(
        "printf 'ERR context deadline exceeded\\n' >&2\n"
        "while [ ! -e '" +
        go +
        "' ]; do /bin/sleep 0.02; done\n"
        "printf '%s\\n' '" +
        std::string(kUrlLine) +
        "' >&2\n"
        "exec /bin/sleep 600\n");
    start("   ");
    EXPECT_EQ(await("error").error, kTextConnectFailed);
    dir.write("go", "");
    const TunnelState ready = await("ready");
    EXPECT_EQ(ready.code, "quiet-river-1234");
    EXPECT_EQ(ready.error, "");
}

TEST_F(FakeCloudflared, ExitWithoutAddressIsAnEarlyStop) {
    script("printf 'INF Version 2026.1.0\\n' >&2\nexit 1\n");
    start();
    EXPECT_EQ(await("error"), (TunnelState{"error", "", "", "", kTextStoppedEarly}));
}

TEST_F(FakeCloudflared, AddressOnStandardOutputIsNotRead) {
    script("printf '%s\\n' '" + std::string(kUrlLine) + "'\nexit 0\n");
    start();
    EXPECT_EQ(await("error").error, kTextStoppedEarly);
}

TEST_F(FakeCloudflared, LineThatIsNotUtf8EndsTheReading) {
    script("printf 'bad \\377 line\\n%s\\n' '" + std::string(kUrlLine) +
           "' >&2\nexec /bin/sleep 600\n");
    start();
    EXPECT_EQ(await("error").error, kTextStoppedEarly);
}

TEST_F(FakeCloudflared, OverlongValidLineDoesNotEndTheReading) {
    // Held lines are bounded; a longer one is taken in pieces, never cut
    // inside a character, so valid output is not mistaken for invalid.
    script(
        "{ printf 'x'; /usr/bin/yes '\303\251' | /usr/bin/head -n 700000; } | /usr/bin/tr -d '\\n' "
        ">&2\n"
        "printf '\\n%s\\n' '" +
        std::string(kUrlLine) + "' >&2\nexec /bin/sleep 600\n");
    start();
    EXPECT_EQ(await("ready").label, "quiet-river-1234");
}

TEST_F(FakeCloudflared, StopEndsTheProgramAndLeavesOff) {
    script("printf '%s\\n' '" + std::string(kUrlLine) + "' >&2\nexec /bin/sleep 600\n");
    start();
    ASSERT_EQ(await("ready").state, "ready");
    const pid_t pid = tunnel->child_pid();
    tunnel->stop();
    EXPECT_EQ(tunnel->snapshot(), TunnelState{});
    EXPECT_EQ(tunnel->child_pid(), -1);
    EXPECT_NE(::kill(pid, 0), 0);                    // ended and reaped
    std::this_thread::sleep_for(milliseconds(100));  // the reader has seen the end by now
    EXPECT_EQ(tunnel->snapshot(), TunnelState{});
    tunnel->stop();  // a second stop is harmless
}

TEST_F(FakeCloudflared, StopAlsoEndsWhatTheProgramStarted) {
    // A launcher that runs the real program as its own child (as package
    // managers' shims do) must not leave that child serving the tunnel.
    const std::string inner = (dir.path() / "inner").string();
    script("printf '%s\\n' '" + std::string(kUrlLine) + "' >&2\n/bin/sleep 600 &\necho $! > '" +
           inner + "'\nwait\n");
    start();
    ASSERT_EQ(await("ready").state, "ready");
    const std::string text = read("inner");
    ASSERT_FALSE(text.empty());
    const pid_t grandchild = pid_t(std::stol(text));
    tunnel->stop();
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(grandchild, 0) != 0;
        if (!gone) std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(tunnel->snapshot(), TunnelState{});
}

TEST_F(FakeCloudflared, ChildGetsNoOtherDescriptorOfOurs) {
    // A descriptor some library opened without close-on-exec.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    script("if [ -e /proc/$$/fd/" + std::to_string(leaky) +
           " ]; then r=leaked; else r=clean; fi\n" + "echo $r > '" + (dir.path() / "fds").string() +
           "'\nexec /bin/sleep 600\n");
    start();
    EXPECT_EQ(read("fds"), "clean\n");
    ::close(leaky);
}

TEST_F(FakeCloudflared, FoundOnlyAsAFileOnAnAbsolutePathEntry) {
    // A folder of that name, empty and relative entries are passed over.
    std::filesystem::create_directories(dir.path() / "first" / "cloudflared");
    script("exec /bin/sleep 600\n");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    dir.write("cloudflared", "#!/bin/sh\n");  // in the current folder
    setenv("PATH",
           ("::.:bin: " + (dir.path() / "first").string() + ":" + (dir.path() / "bin").string())
               .c_str(),
           1);
    const auto found = find_cloudflared();
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, dir.path() / "bin" / "cloudflared");
}

TEST_F(FakeCloudflared, MissingProgramFailsWithTheNotFoundText) {
    auto started = InternetTunnel::start(9790, "");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), kTextNotFound);
}

TEST_F(FakeCloudflared, ProgramThatCannotRunFailsWithItsPath) {
    const auto file = dir.write("bin/cloudflared", "not executable");
    ::chmod(file.c_str(), 0644);
    auto started = InternetTunnel::start(9790, "");
    ASSERT_FALSE(started);
    EXPECT_EQ(
        started.error().rfind("Không thể khởi động Internet Tunnel (" + file.string() + "): ", 0),
        0u)
        << started.error();
}

}  // namespace
}  // namespace vh::tunnel
