#include <gtest/gtest.h>

#include <thread>

#include "fake_hid_device.hpp"
#include "gamepads/rumble_reports.hpp"
#include "gamepads/rumble_tx.hpp"

namespace vh::gamepads {
namespace {

using namespace std::chrono;
using testing::FakeHidDevice;
using testing::FakeHidScript;

TEST(RumbleReports, UsbBytes) {
    std::vector<uint8_t> ds4(32, 0);
    ds4[0] = 0x05;
    ds4[1] = 0x01;
    ds4[5] = 0xFF;
    EXPECT_EQ(ds4_usb_rumble_report(255, 0), ds4);
    auto ds = dualsense_usb_rumble_report(10, 20);
    ASSERT_EQ(ds.size(), 48u);
    EXPECT_EQ(std::vector<uint8_t>(ds.begin(), ds.begin() + 6),
              (std::vector<uint8_t>{0x02, 0x03, 0, 20, 10, 0}));
    EXPECT_FALSE(hid_rumble_report(3, false, 1, 1));
    EXPECT_FALSE(hid_rumble_report(4, true, 1, 1));
}

TEST(RumbleReports, BluetoothBytesAndCrc) {
    EXPECT_EQ(crc32_ieee(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}),
              0xCBF43926u);
    for (auto report :
         {ds4_bluetooth_rumble_report(200, 100), dualsense_bluetooth_rumble_report(200, 100)}) {
        ASSERT_EQ(report.size(), 78u);
        std::vector<uint8_t> covered = {0xA2};
        covered.insert(covered.end(), report.begin(), report.begin() + 74);
        const uint32_t crc = crc32_ieee(covered);
        EXPECT_EQ(report[74], crc & 0xFF);
        EXPECT_EQ(report[75], (crc >> 8) & 0xFF);
        EXPECT_EQ(report[76], (crc >> 16) & 0xFF);
        EXPECT_EQ(report[77], crc >> 24);
    }
    auto ds4 = ds4_bluetooth_rumble_report(200, 100);
    EXPECT_EQ(std::vector<uint8_t>(ds4.begin(), ds4.begin() + 8),
              (std::vector<uint8_t>{0x11, 0xC0, 0, 0x01, 0, 0, 100, 200}));
    auto ds = dualsense_bluetooth_rumble_report(200, 100);
    EXPECT_EQ(std::vector<uint8_t>(ds.begin(), ds.begin() + 6),
              (std::vector<uint8_t>{0x31, 0x02, 0x03, 0, 100, 200}));
}

// The rumble sender on a fake clock, with every HID open handing out one device.
struct SenderRig {
    std::shared_ptr<FakeHidScript> script = std::make_shared<FakeHidScript>();
    steady_clock::time_point now = steady_clock::time_point{} + hours(1);
    std::vector<std::tuple<uint32_t, uint16_t, uint16_t>> xinput;
    bool openable = true;
    RumbleSender sender;
    SenderRig() {
        sender.io.xinput = [this](uint32_t i, uint16_t l, uint16_t r) {
            xinput.emplace_back(i, l, r);
        };
        sender.io.open_hid = [this](const std::string&) -> std::unique_ptr<platform::HidDevice> {
            if (!openable) return nullptr;
            ++script->opens;
            return std::make_unique<FakeHidDevice>(script);
        };
        sender.io.now = [this] { return now; };
    }
};

TEST(RumbleSender, BluetoothThrottlePerSlot) {
    SenderRig rig;
    const auto bt = SlotHardwareRoute::raw_hid("/dev/hidraw3", true, 2);
    const auto t0 = rig.now;
    rig.sender.handle(0, {bt, 200, 100});
    rig.now = t0 + milliseconds(10);
    rig.sender.handle(0, {bt, 150, 50});  // too soon: dropped
    rig.sender.handle(1, {bt, 150, 50});  // another slot has its own time
    rig.now = t0 + milliseconds(12);
    rig.sender.handle(0, {bt, 0, 0});  // a stop always goes out
    rig.now = t0 + milliseconds(29);
    rig.sender.handle(0, {bt, 1, 1});  // 17 ms after the stop
    rig.now = t0 + milliseconds(30);
    rig.sender.handle(0, {bt, 2, 2});
    rig.now = t0;  // clock backwards
    rig.sender.handle(0, {bt, 3, 3});
    ASSERT_EQ(rig.script->writes.size(), 4u);
    EXPECT_EQ(rig.script->writes[0][5], 200);
    EXPECT_EQ(rig.script->writes[1][5], 150);
    EXPECT_EQ(rig.script->writes[2][5], 0);
    EXPECT_EQ(rig.script->writes[3][5], 2);
    EXPECT_EQ(rig.script->opens, 1);  // one cached handle for the path
}

TEST(RumbleSender, UsbIsNotLimitedAndXInputScales) {
    SenderRig rig;
    const auto usb = SlotHardwareRoute::raw_hid("/dev/hidraw1", false, 1);
    for (int i = 0; i < 5; ++i) rig.sender.handle(2, {usb, 255, 0});
    EXPECT_EQ(rig.script->writes.size(), 5u);
    EXPECT_EQ(rig.script->writes[0], ds4_usb_rumble_report(255, 0));
    rig.sender.handle(
        0, {SlotHardwareRoute::raw_hid("/dev/hidraw2", false, 3), 9, 9});  // Switch Pro: nothing
    rig.sender.handle(0, {SlotHardwareRoute::none(), 9, 9});
    EXPECT_EQ(rig.script->writes.size(), 5u);
    rig.sender.handle(1, {SlotHardwareRoute::xinput(2), 1, 255});
    ASSERT_EQ(rig.xinput.size(), 1u);
    EXPECT_EQ(rig.xinput[0], std::make_tuple(2u, uint16_t{257}, uint16_t{65535}));
}

TEST(RumbleSender, FailedWriteDropsTheHandleAndReopens) {
    SenderRig rig;
    const auto usb = SlotHardwareRoute::raw_hid("/dev/hidraw1", false, 2);
    rig.sender.handle(0, {usb, 1, 1});
    rig.script->writes_fail = true;  // unplugged
    rig.sender.handle(0, {usb, 2, 2});
    EXPECT_EQ(rig.script->closes, 1);
    EXPECT_TRUE(rig.sender.cache.empty());
    rig.openable = false;
    rig.sender.handle(0, {usb, 3, 3});  // cannot open: nothing, nothing cached
    EXPECT_TRUE(rig.sender.cache.empty());
    rig.openable = true;
    rig.script->writes_fail = false;  // replugged at the same path
    rig.sender.handle(0, {usb, 4, 4});
    EXPECT_EQ(rig.script->opens, 2);
    EXPECT_EQ(rig.script->writes.back()[4], 4);
}

TEST(RumbleTx, OnlyTheLatestRequestPerSlotIsSent) {
    auto queue = std::make_shared<RumbleQueue>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto script = std::make_shared<FakeHidScript>();
    RumbleIo io;
    io.open_hid = [script](const std::string&) { return std::make_unique<FakeHidDevice>(script); };
    io.now = [] { return steady_clock::now(); };
    const auto route = SlotHardwareRoute::raw_hid("/dev/hidraw1", false, 1);
    // Queued before the thread runs: the second replaces the first.
    queue->put(0, {route, 10, 0});
    queue->put(0, {route, 20, 0});
    queue->put(3, {route, 30, 0});
    std::thread tx([&] { run_rumble_tx(queue, stop, io); });
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lock(script->mutex);
            if (script->writes.size() >= 2) break;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    stop->store(true);
    tx.join();
    ASSERT_EQ(script->writes.size(), 2u);
    EXPECT_EQ(script->writes[0][5], 20);  // slot 0 first
    EXPECT_EQ(script->writes[1][5], 30);
    EXPECT_EQ(script->closes, 1);  // the cache closed its handle at the end
}

}  // namespace
}  // namespace vh::gamepads
