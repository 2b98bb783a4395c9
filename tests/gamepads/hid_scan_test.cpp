#include "gamepads/hid_scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gamepads/hid_descriptor.hpp"
#include "hid_test_descriptors.hpp"
#include "platform/hid_hidapi.hpp"

namespace vh::gamepads {
namespace {

HidInterfaceRecord pad_record(std::string path, uint16_t vid, uint16_t pid, uint32_t buttons = 14,
                              uint32_t axes = 6) {
    HidInterfaceRecord r;
    r.path = std::move(path);
    r.vid = vid;
    r.pid = pid;
    r.has_caps = true;
    r.usage_page = 1;
    r.usage = 5;
    r.button_count = buttons;
    r.axis_count = axes;
    return r;
}

TEST(HidClassify, KnownPadsGenericPadsAndSkips) {
    std::vector<HidInterfaceRecord> records;
    records.push_back(pad_record("/dev/hidraw3", 0x054C, 0x09CC));
    records.push_back(pad_record("/dev/hidraw1", 0x054C, 0x0CE6));
    records.back().bluetooth = true;
    records.push_back(pad_record("/dev/hidraw2", 0x054C, 0x1234));         // other Sony device
    records.push_back(pad_record("/dev/hidraw4", 0x1234, 0x0001, 4, 6));   // too few buttons
    records.push_back(pad_record("/dev/hidraw5", 0x1234, 0x0002, 12, 1));  // too few axes
    records.push_back(pad_record("/dev/hidraw6", 0x0079, 0x0006, 12, 5));
    records.back().product = "  Generic   USB  Joystick \t";
    records.push_back(pad_record("/dev/hidraw7", 0xABCD, 0x00EF, 6, 2));
    records.push_back(pad_record("/dev/hidraw8", 0x057E, 0x2009, 0, 0));  // known: no tests
    records.push_back(pad_record("/dev/hidraw9", 0x1111, 0x2222));
    records.back().usage = 2;  // a mouse
    records.push_back(pad_record("/dev/hidraw0", 0x1111, 0x3333));
    records.back().has_caps = false;
    records.push_back(pad_record("/dev/hidraw11", 0x054C, 0x05C4));
    records.back().openable = false;  // no access to the node: not a raw pad
    const auto result = classify_hid_interfaces(records);
    ASSERT_EQ(result.pads.size(), 5u);
    EXPECT_EQ(result.xinput_count, 0u);
    EXPECT_EQ(result.pads[0],
              (HidGamepadHandleInfo{"/dev/hidraw1", "Sony PS5 DualSense Wireless Controller",
                                    0x054C, 0x0CE6, true, 2}));
    EXPECT_EQ(result.pads[1],
              (HidGamepadHandleInfo{"/dev/hidraw3", "Sony PS4 DualShock 4 Controller", 0x054C,
                                    0x09CC, false, 1}));
    EXPECT_EQ(result.pads[2].name, "Generic   USB  Joystick");
    EXPECT_EQ(result.pads[2].kind, 4);
    EXPECT_EQ(result.pads[3].name, "HID Gamepad (ABCD:00EF)");
    EXPECT_EQ(result.pads[4].name, "Nintendo Switch Pro Controller");
    EXPECT_EQ(result.pads[4].kind, 3);
}

TEST(HidClassify, XInputInterfacesAreCountedNotListed) {
    std::vector<HidInterfaceRecord> records;
    records.push_back(pad_record("\\\\?\\HID#VID_045E&PID_02FF&IG_00#1", 0x045E, 0x02FF));
    records.push_back(pad_record("\\\\?\\hid#vid_045e&pid_0b13&ig_00#2", 0x045E, 0x0B13));
    records.push_back(pad_record("\\\\?\\hid#vid_045e&pid_028e&ig_00#3", 0x045E, 0x028E));
    records.push_back(pad_record("xpad:1-2:1.0", 0x046D, 0xC21D));
    records.back().xinput_interface = true;
    records.push_back(pad_record("/dev/hidraw4", 0x045E, 0x0B13));
    records.back().xinput_interface = true;
    records.back().openable = false;  // counted all the same
    records.push_back(pad_record(
        "\\\\?\\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&0002054c_pid&05c4", 0x054C, 0x05C4));
    const auto result = classify_hid_interfaces(records);
    EXPECT_EQ(result.xinput_count, 4u);  // the 028E one is not physical
    ASSERT_EQ(result.pads.size(), 1u);
    EXPECT_TRUE(result.pads[0].is_bluetooth);
    EXPECT_EQ(result.pads[0].kind, 1);
}

TEST(HidClassify, PathsSortByteWise) {
    std::vector<HidInterfaceRecord> records = {pad_record("/dev/hidraw2", 0x054C, 0x05C4),
                                               pad_record("/dev/hidraw10", 0x054C, 0x05C4)};
    const auto result = classify_hid_interfaces(records);
    ASSERT_EQ(result.pads.size(), 2u);
    EXPECT_EQ(result.pads[0].path, "/dev/hidraw10");
}

// A sysfs tree made in a temp folder, laid out as the kernel lays it out.
class FakeSysfs : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("vh-sysfs-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void write(const std::filesystem::path& rel, const std::string& data) {
        std::filesystem::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary) << data;
    }
    std::filesystem::path root_;
};

TEST_F(FakeSysfs, HidrawNodesWithBusFromUevent) {
    const auto& d = testing::kDualShock4Descriptor;
    write("class/hidraw/hidraw0/device/uevent",
          "DRIVER=sony\nHID_ID=0005:0000054C:000009CC\nHID_NAME=Wireless Controller\n"
          "HID_PHYS=aa:bb\nMODALIAS=hid:b0005g0000v0000054Cp000009CC\n");
    write("class/hidraw/hidraw0/device/report_descriptor", std::string(d.begin(), d.end()));
    write("class/hidraw/hidraw1/device/uevent",
          "HID_ID=0003:00000079:00000006\nHID_NAME=USB Gamepad \n");
    write("class/hidraw/hidraw2/device/uevent", "HID_ID=garbage\n");
    auto nodes = platform::list_hidraw_nodes(root_);
    std::sort(nodes.begin(), nodes.end(), [](auto& a, auto& b) { return a.path < b.path; });
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].path, "/dev/hidraw0");
    EXPECT_TRUE(nodes[0].bluetooth);
    EXPECT_EQ(nodes[0].vid, 0x054C);
    EXPECT_EQ(nodes[0].pid, 0x09CC);
    ASSERT_TRUE(nodes[0].report_descriptor);
    EXPECT_EQ(*nodes[0].report_descriptor, d);
    EXPECT_FALSE(nodes[1].bluetooth);
    EXPECT_EQ(nodes[1].name, "USB Gamepad ");
    EXPECT_FALSE(nodes[1].report_descriptor);
    EXPECT_EQ(platform::read_hidraw_descriptor("/dev/hidraw0", root_), d);
    EXPECT_FALSE(platform::read_hidraw_descriptor("/dev/sda", root_));
}

TEST_F(FakeSysfs, XpadInterfacesWithDeviceIds) {
    write("devices/usb1/1-2/idVendor", "045e\n");
    write("devices/usb1/1-2/idProduct", "028e\n");
    std::filesystem::create_directories(root_ / "devices/usb1/1-2/1-2:1.0");
    std::filesystem::create_directories(root_ / "bus/usb/drivers/xpad");
    std::filesystem::create_directory_symlink(root_ / "devices/usb1/1-2/1-2:1.0",
                                              root_ / "bus/usb/drivers/xpad/1-2:1.0");
    write("bus/usb/drivers/xpad/new_id", "");
    auto x = platform::list_xpad_interfaces(root_);
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].name, "1-2:1.0");
    EXPECT_EQ(x[0].vid, 0x045E);
    EXPECT_EQ(x[0].pid, 0x028E);
    EXPECT_TRUE(platform::list_xpad_interfaces(root_ / "nothing").empty());
}

TEST(HidUevent, ParsesIdsAndRefusesGarbage) {
    auto u = platform::parse_hid_uevent("HID_NAME=Pad\nHID_ID=0003:0000045E:0000028E\n");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->bus, 3);
    EXPECT_EQ(u->vid, 0x045E);
    EXPECT_EQ(u->pid, 0x028E);
    EXPECT_EQ(u->name, "Pad");
    for (const char* bad : {"", "HID_ID=", "HID_ID=0003:0000045E", "HID_ID=0003:1000045E:0000028E",
                            "HID_ID=zz:0000045E:0000028E", "HID_ID=0003::", "HID_NAME=x"}) {
        EXPECT_FALSE(platform::parse_hid_uevent(bad)) << bad;
    }
}

TEST(HidScan, RunsOnAMachineWithoutPads) {
    const auto result = scan_hid_bus();
    for (const auto& pad : result.pads) EXPECT_FALSE(pad.path.empty());
}

}  // namespace
}  // namespace vh::gamepads
