#include "app/control_center_window.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "app_sandbox.hpp"
#include "host/eventually.hpp"
#include "platform/process_new_session.hpp"
#include "reach/loopback_http_server.hpp"
#include "util/env_guard.hpp"

namespace vh::app {
namespace {

namespace fs = std::filesystem;
using vh::testing::eventually;

BrowserLookup lookup_with(std::set<std::string> present, bool root) {
    BrowserLookup lookup;
    lookup.find_program = [present](std::string_view name) -> std::optional<fs::path> {
        if (!present.count(std::string(name))) return std::nullopt;
        return fs::path("/usr/bin") / name;
    };
    lookup.running_as_root = root;
    lookup.profile_dir = "/home/u/.local/share/VellHarbor/WindowProfile";
    return lookup;
}

TEST(ControlCenterWindowLaunch, FirstAppModeBrowserWithFiveArgumentsElseXdgOpen) {
    const std::vector<std::string> five = {
        "--app=http://127.0.0.1:9790",
        "--user-data-dir=/home/u/.local/share/VellHarbor/WindowProfile", "--window-size=1080,700",
        "--disable-extensions", "--no-first-run"};
    auto with_root_flag = five;
    with_root_flag.push_back("--no-sandbox");
    struct Case {
        const char* what;
        std::set<std::string> present;
        bool root;
        std::optional<BrowserLaunch> expected;
    };
    const Case cases[] = {
        {"edge before the others",
         {"chromium", "google-chrome", "microsoft-edge", "xdg-open"},
         false,
         BrowserLaunch{"/usr/bin/microsoft-edge", five}},
        {"chrome before chromium",
         {"chromium", "google-chrome", "xdg-open"},
         false,
         BrowserLaunch{"/usr/bin/google-chrome", five}},
        {"chromium", {"chromium", "xdg-open"}, false, BrowserLaunch{"/usr/bin/chromium", five}},
        {"as root the sandbox is off",
         {"chromium"},
         true,
         BrowserLaunch{"/usr/bin/chromium", with_root_flag}},
        {"no app-mode browser: the default browser",
         {"xdg-open", "firefox"},
         true,
         BrowserLaunch{"/usr/bin/xdg-open", {"http://127.0.0.1:9790"}}},
        {"nothing to start", {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            control_center_window_launch("http://127.0.0.1:9790", lookup_with(c.present, c.root)),
            c.expected)
            << c.what;
    }
}

TEST(ControlCenterWindowLaunch, ProfileUnderLocalDataElseRelative) {
    vh::test::EnvGuard env;
    env.set("LOCALAPPDATA", "/home/u/.local/share");
    EXPECT_EQ(window_profile_dir(), fs::path("/home/u/.local/share/VellHarbor/WindowProfile"));
    env.set("LOCALAPPDATA", "\xff\xfe");
    EXPECT_EQ(window_profile_dir(), fs::path("WindowProfile"));
}

class OpenWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("PATH", box.bin.string());
        env.set("VH_RECORDS", box.records.string());
        env.set("LOCALAPPDATA", box.local.string());
        env.set("DISPLAY", ":97");
    }
    vh::testing::AppSandbox box;
    vh::test::EnvGuard env;
};

TEST_F(OpenWindowTest, StartsTheFoundBrowserDetachedOncePerCall) {
    box.add_recording_program("chromium");
    box.add_recording_program("xdg-open");
    open_control_center_window("http://127.0.0.1:4567");
    open_control_center_window("http://127.0.0.1:4567");
    ASSERT_TRUE(eventually([&] { return box.recorded("chromium", 1).size() >= 6; }));
    std::vector<std::string> expected = {
        (box.bin / "chromium").string(),
        "--app=http://127.0.0.1:4567",
        "--user-data-dir=" + (box.local / "VellHarbor" / "WindowProfile").string(),
        "--window-size=1080,700",
        "--disable-extensions",
        "--no-first-run"};
    if (::geteuid() == 0) expected.push_back("--no-sandbox");
    EXPECT_EQ(box.recorded("chromium", 0), expected);
    EXPECT_EQ(box.recorded("chromium", 1), expected);
    EXPECT_EQ(box.starts_of("xdg-open"), 0);
}

TEST_F(OpenWindowTest, RelativeAndEmptyPathEntriesAreNeverSearched) {
    const fs::path cwd = fs::current_path();
    fs::current_path(box.tmp.path());
    fs::create_directories(box.tmp.path() / "here");
    // A browser in a relative PATH entry (and so in the working folder) would
    // run whatever lies there; only the absolute entry counts.
    std::ofstream(box.tmp.path() / "here" / "chromium")
        << "#!/bin/sh\nprintf x > \"$VH_RECORDS/bad\"\n";
    std::ofstream(box.tmp.path() / "chromium") << "#!/bin/sh\nprintf x > \"$VH_RECORDS/bad\"\n";
    fs::permissions(box.tmp.path() / "here" / "chromium", fs::perms::owner_all);
    fs::permissions(box.tmp.path() / "chromium", fs::perms::owner_all);
    box.add_recording_program("xdg-open");
    env.set("PATH", "here::" + box.bin.string());
    open_control_center_window("http://127.0.0.1:9790");
    const bool opened = eventually([&] { return box.recorded("xdg-open").size() == 2; });
    fs::current_path(cwd);
    ASSERT_TRUE(opened);
    EXPECT_EQ(box.recorded("xdg-open")[1], "http://127.0.0.1:9790");
    EXPECT_FALSE(fs::exists(box.records / "bad"));
}

TEST_F(OpenWindowTest, NoDisplayNoWindow) {
    box.add_recording_program("chromium");
    env.unset("DISPLAY");
    open_control_center_window("http://127.0.0.1:9790");
    env.set("DISPLAY", "");
    open_control_center_window("http://127.0.0.1:9790");
    // A start after these two would be recorded as the first.
    env.set("DISPLAY", ":97");
    open_control_center_window("http://127.0.0.1:1");
    ASSERT_TRUE(eventually([&] { return box.recorded("chromium").size() >= 2; }));
    EXPECT_EQ(box.recorded("chromium")[1], "--app=http://127.0.0.1:1");
    EXPECT_EQ(box.starts_of("chromium"), 1);
}

// Chromium talks a lot on its standard streams (D-Bus complaints, GPU
// notes); none of it belongs in the terminal of the person who started us.
TEST_F(OpenWindowTest, TheBrowsersOutputGoesToItsLogFile) {
    std::ofstream(box.bin / "chromium")
        << "#!/bin/sh\n"
           "echo 'Failed to connect to the bus' >&2\n"
           "echo 'on standard output'\n"
           "/usr/bin/readlink /proc/self/fd/2 > \"$VH_RECORDS/streams.tmp\"\n"
           "mv \"$VH_RECORDS/streams.tmp\" \"$VH_RECORDS/streams\"\n";
    fs::permissions(box.bin / "chromium", fs::perms::owner_all);
    env.set("PATH", box.bin.string() + ":/usr/bin:/bin");

    const fs::path log = box.local / "VellHarbor" / "Logs" / "control-center-window.log";
    EXPECT_EQ(browser_window_log_path(), log);
    for (int round = 0; round < 2; ++round) {
        open_control_center_window("http://127.0.0.1:4567");
        ASSERT_TRUE(eventually([&] { return fs::exists(box.records / "streams"); }));
        std::ifstream in(box.records / "streams");
        std::stringstream streams;
        streams << in.rdbuf();
        EXPECT_EQ(streams.str(), log.string() + "\n");  // its standard error
        fs::remove(box.records / "streams");
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // Each start adds to what the last one wrote.
    EXPECT_EQ(text.str(),
              "Failed to connect to the bus\non standard output\n"
              "Failed to connect to the bus\non standard output\n");
}

// The log does not grow without end: one that has passed its limit starts
// afresh with the next start.
TEST_F(OpenWindowTest, ALogPastItsLimitStartsAfresh) {
    std::ofstream(box.bin / "chromium") << "#!/bin/sh\necho fresh >&2\n"
                                           "echo x > \"$VH_RECORDS/done\"\n";
    fs::permissions(box.bin / "chromium", fs::perms::owner_all);
    const fs::path log = browser_window_log_path();
    fs::create_directories(log.parent_path());
    std::ofstream(log) << std::string(platform::kSessionOutputLimit + 1, 'o');
    open_control_center_window("http://127.0.0.1:4567");
    ASSERT_TRUE(eventually([&] { return fs::exists(box.records / "done"); }));
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "fresh\n");
}

// The session id of a process, from /proc/<pid>/stat.
std::optional<pid_t> session_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    if (!(rest >> state >> ppid >> pgrp >> session)) return std::nullopt;
    return pid_t(session);
}

// Every process of a session, the browser's helpers included.
void kill_session(pid_t session) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (session_of(pid) == session) ::kill(pid, SIGKILL);
    }
}

// The real browser, headless (no window needs to show), with exactly the
// arguments the opener gives it, fetching the page from a loopback server.
TEST_F(OpenWindowTest, ChromiumFetchesThePageIntoItsOwnProfile) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    vh::test::LoopbackHttpServer server([](const vh::test::SeenRequest&) {
        vh::test::Reply reply;
        reply.headers = {{"Content-Type", "text/html"}};
        reply.body = "<!doctype html><title>VellHarbor</title>";
        return reply;
    });
    ASSERT_TRUE(server.started());
    const fs::path pid_file = box.records / "chromium.pid";
    std::ofstream(box.bin / "chromium") << "#!/bin/sh\necho $$ > '" << pid_file.string()
                                        << "'\nexec /usr/bin/chromium --headless=new \"$@\" >'"
                                        << (box.records / "chromium.log").string() << "' 2>&1\n";
    fs::permissions(box.bin / "chromium", fs::perms::owner_all);
    env.set("HOME", box.home.string());

    open_control_center_window("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    const bool fetched = eventually(
        [&] {
            for (const auto& r : server.requests())
                if (r.method == "GET" && r.target == "/") return true;
            return false;
        },
        std::chrono::seconds(60));
    std::ifstream pid_in(pid_file);
    pid_t browser = 0;
    pid_in >> browser;
    // Only the browser's own session, never ours (a reused pid would name it).
    if (browser > 0) {
        const auto session = session_of(browser);
        if (session && *session != ::getsid(0) && *session > 1) kill_session(*session);
    }
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(fs::is_directory(box.local / "VellHarbor" / "WindowProfile"));
}

}  // namespace
}  // namespace vh::app
