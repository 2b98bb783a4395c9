#include "gamepads/hid_reader.hpp"

#include <gtest/gtest.h>

#include "fake_hid_device.hpp"
#include "hid_test_descriptors.hpp"

namespace vh::gamepads {
namespace {

using testing::FakeHidDevice;
using testing::FakeHidScript;

struct ReaderRig {
    std::shared_ptr<FakeHidScript> script = std::make_shared<FakeHidScript>();
    std::shared_ptr<HidPadTable> table = std::make_shared<HidPadTable>();
    std::shared_ptr<HidReaderFlags> flags = std::make_shared<HidReaderFlags>();
    std::shared_ptr<std::atomic<bool>> poller_stop = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::vector<uint8_t>> descriptor;
    bool openable = true;
    int sleeps = 0;
    std::vector<UniversalGamepadState> seen;

    HidReaderIo io() {
        HidReaderIo io;
        io.open = [this](const std::string&) -> std::unique_ptr<platform::HidDevice> {
            if (!openable) return nullptr;
            ++script->opens;
            return std::make_unique<FakeHidDevice>(script);
        };
        io.descriptor = [this](const std::string&) { return descriptor; };
        io.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
        return io;
    }
    void insert(const HidGamepadHandleInfo& pad) {
        HidTableEntry e;
        e.info = pad;
        e.owner = flags.get();
        e.state.device_kind = pad.kind;
        table->entries[pad.path] = e;
    }
};

std::vector<uint8_t> ds4_report(uint8_t lx, uint8_t battery) {
    std::vector<uint8_t> r(64, 0);
    r[0] = 0x01;
    r[1] = lx;
    r[2] = r[3] = r[4] = 128;
    r[5] = 0x08;
    r[30] = battery;
    return r;
}

const HidGamepadHandleInfo kDs4Usb{
    "/dev/hidraw0", "Sony PS4 DualShock 4 Controller", 0x054C, 0x09CC, false, 1};

TEST(HidReader, PublishesStatesKeepsBatteryAndEndsAfterTenFailures) {
    ReaderRig rig;
    rig.descriptor = testing::kDualShock4Descriptor;
    rig.insert(kDs4Usb);
    rig.script->reads.push_back(ds4_report(255, 0x07));
    rig.script->reads.push_back({0x05, 1, 2, 3});  // unusable: dropped
    // Nine failures, then one good report resets the count, then ten more end it.
    for (int i = 0; i < 9; ++i) rig.script->reads.push_back({});
    rig.script->reads.push_back(ds4_report(128, 0x05));
    run_hid_reader(kDs4Usb, rig.table, rig.flags, rig.poller_stop, rig.io());
    EXPECT_TRUE(rig.flags->finished);
    EXPECT_TRUE(rig.table->entries.empty());
    EXPECT_EQ(rig.sleeps, 9 + 9);  // every failure but the tenth waits 20 ms
    EXPECT_EQ(rig.script->closes, 1);
}

TEST(HidReader, StateAndBatteryInTheTable) {
    ReaderRig rig;
    rig.insert(kDs4Usb);
    rig.script->reads.push_back(ds4_report(255, 0x07));
    std::vector<uint8_t> short_report = ds4_report(0, 0);
    short_report.resize(20);  // too short for the battery byte
    rig.script->reads.push_back(short_report);
    rig.script->fail_when_empty = false;
    std::thread reader(
        [&] { run_hid_reader(kDs4Usb, rig.table, rig.flags, rig.poller_stop, rig.io()); });
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lock(rig.script->mutex);
            if (rig.script->reads.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        std::lock_guard lock(rig.table->mutex);
        ASSERT_EQ(rig.table->entries.count(kDs4Usb.path), 1u);
        const auto& e = rig.table->entries[kDs4Usb.path];
        EXPECT_EQ(e.state.lx, -32768);  // the second report
        EXPECT_EQ(e.battery, 75);       // kept from the first
        EXPECT_EQ(e.state.device_kind, 1);
    }
    rig.poller_stop->store(true);
    reader.join();
    EXPECT_TRUE(rig.table->entries.empty());
}

TEST(HidReader, UnopenableDeviceEndsAtOnce) {
    ReaderRig rig;
    rig.openable = false;
    rig.insert(kDs4Usb);
    run_hid_reader(kDs4Usb, rig.table, rig.flags, rig.poller_stop, rig.io());
    EXPECT_TRUE(rig.flags->finished);
    EXPECT_TRUE(rig.table->entries.empty());
}

TEST(HidReader, LeavesAReplacementReadersEntryAlone) {
    ReaderRig rig;
    rig.insert(kDs4Usb);
    HidReaderFlags newer;
    rig.table->entries[kDs4Usb.path].owner = &newer;
    rig.script->reads.push_back(ds4_report(0, 0));
    run_hid_reader(kDs4Usb, rig.table, rig.flags, rig.poller_stop, rig.io());
    ASSERT_EQ(rig.table->entries.count(kDs4Usb.path), 1u);
    EXPECT_EQ(rig.table->entries[kDs4Usb.path].state.lx, 0);
}

TEST(HidReader, InitialisationReports) {
    {  // Switch Pro on USB: handshake, then full report mode, in 64-byte reports.
        ReaderRig rig;
        HidGamepadHandleInfo pad{
            "/dev/hidraw1", "Nintendo Switch Pro Controller", 0x057E, 0x2009, false, 3};
        rig.insert(pad);
        run_hid_reader(pad, rig.table, rig.flags, rig.poller_stop, rig.io());
        ASSERT_EQ(rig.script->writes.size(), 3u);
        for (const auto& w : rig.script->writes) EXPECT_EQ(w.size(), 64u);
        EXPECT_EQ(rig.script->writes[0][0], 0x80);
        EXPECT_EQ(rig.script->writes[0][1], 0x02);
        EXPECT_EQ(rig.script->writes[1][1], 0x04);
        EXPECT_EQ(
            std::vector<uint8_t>(rig.script->writes[2].begin(), rig.script->writes[2].begin() + 13),
            (std::vector<uint8_t>{0x01, 0, 0, 0x01, 0x40, 0x40, 0, 0x01, 0x40, 0x40, 0x03, 0x30,
                                  0}));
    }
    {  // DualShock 4 on Bluetooth: feature report 2, sized by the descriptor (37).
        ReaderRig rig;
        rig.descriptor = testing::kDualShock4Descriptor;
        HidGamepadHandleInfo pad = kDs4Usb;
        pad.is_bluetooth = true;
        rig.insert(pad);
        run_hid_reader(pad, rig.table, rig.flags, rig.poller_stop, rig.io());
        ASSERT_EQ(rig.script->features.size(), 1u);
        EXPECT_EQ(rig.script->features[0].size(), 37u);
        EXPECT_EQ(rig.script->features[0][0], 0x02);
        EXPECT_TRUE(rig.script->writes.empty());
    }
    {  // DualSense on Bluetooth without a descriptor: 64-byte feature buffer.
        ReaderRig rig;
        HidGamepadHandleInfo pad{"/dev/hidraw2", "x", 0x054C, 0x0CE6, true, 2};
        rig.insert(pad);
        run_hid_reader(pad, rig.table, rig.flags, rig.poller_stop, rig.io());
        ASSERT_EQ(rig.script->features.size(), 1u);
        EXPECT_EQ(rig.script->features[0].size(), 64u);
        EXPECT_EQ(rig.script->features[0][0], 0x05);
    }
}

TEST(HidReader, BufferSizeRules) {
    auto s = hid_buffer_sizes(0, 0, 0);
    EXPECT_EQ(s.input, 128u);
    EXPECT_EQ(s.output, 64u);
    EXPECT_EQ(s.feature, 64u);
    s = hid_buffer_sizes(8, 1, 1000);
    EXPECT_EQ(s.input, 16u);
    EXPECT_EQ(s.output, 2u);
    EXPECT_EQ(s.feature, 256u);
}

TEST(DeviceMetrics, RateAndCircularity) {
    using namespace std::chrono;
    DeviceMetrics m;
    const auto t0 = steady_clock::time_point{} + hours(1);
    m.on_sample_at(t0, 0, 0);
    m.on_sample_at(t0 + microseconds(100), 0, 0);  // 0.1 ms: ignored
    EXPECT_EQ(m.poll_hz, 0.0f);
    for (int i = 1; i <= 50; ++i)
        m.on_sample_at(t0 + microseconds(100) + milliseconds(4 * i), 32767, 0);
    EXPECT_FLOAT_EQ(m.poll_hz, 250.0f);
    EXPECT_FLOAT_EQ(m.sector_max[0], 1.0f);
    EXPECT_FLOAT_EQ(m.circularity_err_pct, 0.0f);
    // A diagonal at the square's corner (length about 1.414) in sector 2.
    m.on_sample_at(t0 + seconds(2), 32767, 32767);
    EXPECT_NEAR(m.sector_max[2], 1.41421f, 1e-4);
    EXPECT_FLOAT_EQ(m.circularity_err_pct, 20.7f);  // mean of 0 and 41.4
    // A clock that runs backwards changes no rate.
    const float hz = m.poll_hz;
    m.on_sample_at(t0, 0, 0);
    EXPECT_EQ(m.poll_hz, hz);
}

}  // namespace
}  // namespace vh::gamepads
