// The control center's tray as the executable shows it, on a private session
// bus with a watcher of the test's own in the desktop's place.

#include <gtest/gtest.h>

#include "app/tray_menu.hpp"
#include "app_sandbox.hpp"
#include "app_sockets.hpp"
#include "host/eventually.hpp"
#include "tray_bus.hpp"

namespace vh::testing {
namespace {

class ControlCenterTrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.started()) << "dbus-daemon did not start: " << bus.output();
        watcher = std::make_unique<TestWatcher>(bus.address());
        host_calls = std::make_unique<TrayHostCalls>(bus.address());
    }

    // A control center on the private bus, its item registered.
    std::unique_ptr<AppChild> start_center() {
        box.add_recording_program("chromium");
        const std::string port = std::to_string(free_tcp_port());
        auto center = std::make_unique<AppChild>(
            std::vector<std::string>{app_executable().string(), "--port", port},
            box.env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
        service = "org.kde.StatusNotifierItem-" + std::to_string(center->pid()) + "-1";
        EXPECT_TRUE(eventually([&] { return watcher->registered().size() == 1; }))
            << center->err();
        if (!watcher->registered().empty()) {
            EXPECT_EQ(watcher->registered()[0], service);
        }
        return center;
    }

    AppSandbox box;
    PrivateSessionBus bus;
    std::unique_ptr<TestWatcher> watcher;
    std::unique_ptr<TrayHostCalls> host_calls;
    std::string service;
};

TEST_F(ControlCenterTrayTest, ExitInTheTrayMenuEndsTheProgramWithZero) {
    auto center = start_center();
    const auto menu = host_calls->menu(service);
    ASSERT_TRUE(menu);
    ASSERT_FALSE(menu->empty());
    EXPECT_EQ(menu->back().id, tray::kExitItem);
    EXPECT_TRUE(center->running());
    ASSERT_TRUE(host_calls->click(service, tray::kExitItem));
    const ChildEnd end = center->wait();
    EXPECT_EQ(end.exit_code, 0) << "signal " << end.signal << ": " << end.err;
    EXPECT_EQ(end.out + end.err, "");
}

TEST_F(ControlCenterTrayTest, ATrayWhoseBusFailsEndsTheProgramWithZero) {
    auto center = start_center();
    ASSERT_TRUE(center->running());
    bus.stop();
    const ChildEnd end = center->wait();
    EXPECT_EQ(end.exit_code, 0) << "signal " << end.signal << ": " << end.err;
}

}  // namespace
}  // namespace vh::testing
