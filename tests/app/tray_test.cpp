// The tray on a private session bus, with a watcher of the test's own in the
// desktop's place, driving a real host engine.

#include "app/tray.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "app/tray_menu.hpp"
#include "host/eventually.hpp"
#include "host/host_engine.hpp"
#include "platform/process_output.hpp"
#include "reach/temp_dir.hpp"
#include "display_keeper.hpp"
#include "tray_bus.hpp"
#include "util/env_guard.hpp"

namespace vh::tray {
namespace {

using vh::testing::eventually;
using vh::testing::MenuRow;

const std::string kUrl = "http://127.0.0.1:9790";

std::string service_name() {
    return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
}

// "1001 label" for a plain row, "1005 label [x]" or "[ ]" for the switch,
// "---" for the separator.
std::vector<std::string> describe(const std::vector<MenuRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        auto props = r.props;
        if (props["type"] == "separator") {
            out.push_back("---");
            continue;
        }
        std::string line = std::to_string(r.id) + " " + props["label"];
        if (props.count("toggle-type"))
            line += props["toggle-state"] == "1" ? " [x]" : " [ ]";
        out.push_back(line);
    }
    return out;
}

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.started()) << "dbus-daemon did not start: " << bus.output();
        watcher = std::make_unique<vh::testing::TestWatcher>(bus.address());
        host_calls = std::make_unique<vh::testing::TrayHostCalls>(bus.address());
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.set("APPDATA", (tmp.path() / "appdata").string());
        env.set("LOCALAPPDATA", (tmp.path() / "local").string());
        engine = host::HostEngine::create();
        actions.open_window = [rec = rec](const std::string& url) {
            std::lock_guard lock(rec->mutex);
            rec->opened.push_back(url);
        };
        actions.copy_to_clipboard = [rec = rec](std::string text) {
            std::lock_guard lock(rec->mutex);
            rec->copied.push_back(std::move(text));
        };
    }
    void TearDown() override {
        if (engine) engine->stop_hosting();
    }

    void start_tray() {
        spawn_system_tray(
            engine, kUrl,
            [rec = rec](TrayEnd end) {
                std::lock_guard lock(rec->mutex);
                rec->ends.push_back(end);
            },
            actions);
    }
    // The tray shown to the watcher, ready for a host's calls.
    void start_registered_tray() {
        start_tray();
        ASSERT_TRUE(eventually([&] { return watcher->registered().size() == 1; }));
        ASSERT_EQ(watcher->registered()[0], service_name());
    }
    std::vector<TrayEnd> ended() {
        std::lock_guard lock(rec->mutex);
        return rec->ends;
    }
    std::vector<std::string> rows() {
        auto menu = host_calls->menu(service_name());
        return menu ? describe(*menu) : std::vector<std::string>{"(no menu)"};
    }
    void host_for_real() {
        host::HostConfig config;
        config.udp_port = 0;
        config.enable_audio = false;
        config.enable_internet_tunnel = false;
        auto started = engine->start_hosting(config);
        ASSERT_TRUE(started) << started.error();
        // The video thread reports the session once it runs.
        ASSERT_TRUE(eventually([&] { return hosting(); }));
    }
    bool hosting() { return engine->telemetry_snapshot().hosting; }

    vh::testing::DisplayKeeper keeper;
    vh::test::TempDir tmp;
    vh::test::EnvGuard env;
    vh::testing::PrivateSessionBus bus;
    std::unique_ptr<vh::testing::TestWatcher> watcher;
    std::unique_ptr<vh::testing::TrayHostCalls> host_calls;
    std::shared_ptr<host::HostEngine> engine;
    // Shared with the tray thread, which outlives the test when the test
    // fails before the tray ends.
    struct Recorder {
        std::mutex mutex;
        std::vector<std::string> opened;
        std::vector<std::string> copied;
        std::vector<TrayEnd> ends;
    };
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    TrayActions actions;
};

TEST_F(TrayTest, RegistersWithTheWatcherUnderItsNameAndTooltip) {
    ASSERT_TRUE(watcher->owns_name());
    start_registered_tray();
    EXPECT_EQ(host_calls->tooltip_title(service_name()), "VellHarbor — Low-Latency Streaming");
    EXPECT_EQ(host_calls->string_property(service_name(), "/StatusNotifierItem",
                                         "org.kde.StatusNotifierItem", "Id"),
              "vellharbor");
    EXPECT_EQ(host_calls->string_property(service_name(), "/StatusNotifierItem",
                                         "org.kde.StatusNotifierItem", "Status"),
              "Active");
    EXPECT_TRUE(ended().empty());
}

TEST_F(TrayTest, MenuRowsFollowTheSessionAndTheConnectCode) {
    start_registered_tray();
    const std::string code = engine->telemetry_snapshot().vell_code;
    ASSERT_FALSE(code.empty()) << "the engine made no host code";
    const std::vector<std::string> idle = {"1001 Mở Giao Diện VellHarbor",
                                           "1002 Sao Chép Mã Kết Nối (VellCode)",
                                           "1005 Cho phép Khách dùng Chuột & Bàn phím [x]", "---",
                                           "1004 Thoát VellHarbor"};
    EXPECT_EQ(rows(), idle);

    host_for_real();
    const std::vector<std::string> sharing = {
        "1001 Mở Giao Diện VellHarbor", "1002 Sao Chép Mã Kết Nối (VellCode)",
        "1003 Dừng Chia Sẻ Máy", "1005 Cho phép Khách dùng Chuột & Bàn phím [x]", "---",
        "1004 Thoát VellHarbor"};
    EXPECT_EQ(rows(), sharing);

    engine->stop_hosting();
    engine->telemetry->with([](host::HostTelemetry& t) { t.vell_code.clear(); });
    const std::vector<std::string> bare = {"1001 Mở Giao Diện VellHarbor",
                                           "1005 Cho phép Khách dùng Chuột & Bàn phím [x]", "---",
                                           "1004 Thoát VellHarbor"};
    EXPECT_EQ(rows(), bare);
    // A click on a row that is not shown changes nothing.
    ASSERT_TRUE(host_calls->click(service_name(), kCopyCodeItem));
    EXPECT_EQ(rows(), bare);
    std::lock_guard lock(rec->mutex);
    EXPECT_TRUE(rec->copied.empty());
}

TEST_F(TrayTest, GuestInputSwitchTurnsKeyboardAndMouseTogetherAndNeverThePad) {
    start_registered_tray();
    struct Case {
        host::PeerPermissions before;
        host::PeerPermissions after;
        const char* shown_before;
    };
    const Case cases[] = {
        {{false, true, false}, {false, false, false}, "[x]"},
        {{false, false, true}, {false, false, false}, "[x]"},
        {{true, true, true}, {true, false, false}, "[x]"},
        {{true, false, false}, {true, true, true}, "[ ]"},
        {{false, false, false}, {false, true, true}, "[ ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::tuple(c.before.gamepad, c.before.keyboard,
                                                         c.before.mouse)));
        engine->set_global_permissions(c.before);
        EXPECT_TRUE(rows().at(2).ends_with(c.shown_before)) << rows().at(2);
        ASSERT_TRUE(host_calls->click(service_name(), kGuestInputItem));
        const auto config = [&] {
            return engine->config->with([](const host::HostConfig& h) {
                return host::PeerPermissions{h.allow_guest_gamepad, h.allow_guest_keyboard,
                                             h.allow_guest_mouse};
            });
        };
        EXPECT_TRUE(eventually([&] { return config() == c.after; }));
    }
}

TEST_F(TrayTest, OpenCopyAndActivateReachTheirActions) {
    start_registered_tray();
    // A code the clipboard must carry unchanged, whatever its characters.
    engine->telemetry->with([](host::HostTelemetry& t) { t.vell_code = "MÁY-ĐẸP#4711"; });
    ASSERT_TRUE(host_calls->click(service_name(), kCopyCodeItem));
    ASSERT_TRUE(host_calls->click(service_name(), kOpenItem));
    ASSERT_TRUE(host_calls->activate(service_name()));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(rec->mutex);
        return rec->opened.size() == 2 && rec->copied.size() == 1;
    }));
    std::lock_guard lock(rec->mutex);
    EXPECT_EQ(rec->opened, (std::vector<std::string>{kUrl, kUrl}));
    EXPECT_EQ(rec->copied, std::vector<std::string>{"MÁY-ĐẸP#4711"});
}

TEST_F(TrayTest, StopSharingStopsTheSessionAndTheTrayGoesOn) {
    host_for_real();
    start_registered_tray();
    ASSERT_TRUE(host_calls->click(service_name(), kStopSharingItem));
    EXPECT_TRUE(eventually([&] { return !hosting(); }));
    EXPECT_TRUE(host_calls->name_has_owner(service_name()));
    EXPECT_TRUE(ended().empty());
}

TEST_F(TrayTest, ExitStopsHostingLeavesTheBusAndSignalsOnce) {
    host_for_real();
    start_registered_tray();
    ASSERT_TRUE(host_calls->click(service_name(), kExitItem));
    ASSERT_TRUE(eventually([&] { return !ended().empty(); }));
    EXPECT_EQ(ended(), std::vector<TrayEnd>{TrayEnd::exit_chosen});
    EXPECT_FALSE(hosting());
    EXPECT_TRUE(eventually([&] { return !host_calls->name_has_owner(service_name()); }));
}

TEST_F(TrayTest, ARestartedTrayHostGetsTheItemAgain) {
    start_registered_tray();
    watcher.reset();  // the tray host goes away ...
    watcher = std::make_unique<vh::testing::TestWatcher>(bus.address());  // ... and comes back
    ASSERT_TRUE(watcher->owns_name());
    ASSERT_TRUE(eventually([&] { return watcher->registered().size() == 1; }));
    EXPECT_EQ(watcher->registered()[0], service_name());
    EXPECT_EQ(rows().back(), "1004 Thoát VellHarbor");
    EXPECT_TRUE(ended().empty());
}

TEST_F(TrayTest, WithoutATrayHostThereIsNoTray) {
    watcher.reset();
    start_tray();
    ASSERT_TRUE(eventually([&] { return !ended().empty(); }));
    EXPECT_EQ(ended(), std::vector<TrayEnd>{TrayEnd::unavailable});
    EXPECT_FALSE(host_calls->name_has_owner(service_name()));
}

TEST_F(TrayTest, WithoutASessionBusThereIsNoTray) {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-bus").string());
    start_tray();
    ASSERT_TRUE(eventually([&] { return !ended().empty(); }));
    EXPECT_EQ(ended(), std::vector<TrayEnd>{TrayEnd::unavailable});
}

TEST_F(TrayTest, ABusThatFailsAfterRegistrationEndsTheTray) {
    start_registered_tray();
    bus.stop();
    ASSERT_TRUE(eventually([&] { return !ended().empty(); }));
    EXPECT_EQ(ended(), std::vector<TrayEnd>{TrayEnd::failed});
}

// The real clipboard of the test display, read back by another X client.
TEST(TrayClipboard, TheCodeReachesTheClipboardUnchanged) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    const auto xclip = platform::find_program_on_path("xclip");
    if (!xclip) GTEST_SKIP() << "xclip is not installed";
    copy_to_clipboard("MÁY-ĐẸP#4711");
    EXPECT_TRUE(eventually([&] {
        auto out = platform::run_program_capturing_stdout(*xclip, {"-o", "-selection", "clipboard"},
                                                          4096);
        return out && out->stdout_text == "MÁY-ĐẸP#4711";
    }));
}

}  // namespace
}  // namespace vh::tray
