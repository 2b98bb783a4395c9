#include "gamepads/pad_poller.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fake_hid_device.hpp"
#include "temp_dir.hpp"

namespace vh::gamepads {
namespace {

using namespace std::chrono;
using testing::FakeHidDevice;
using testing::FakeHidScript;
using testing::TempDir;

template <class F>
bool wait_for(F done, milliseconds limit = seconds(10)) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return done();
}

std::vector<uint8_t> ds4_report(uint8_t lx, uint8_t battery) {
    std::vector<uint8_t> r(64, 0);
    r[0] = 0x01;
    r[1] = lx;
    r[2] = r[3] = r[4] = 128;
    r[5] = 0x08;
    r[30] = battery;
    return r;
}

// A poller whose machine is a temp folder, one scripted DualShock 4 and no
// game-controller library.
struct PollerRig {
    TempDir dir;
    std::shared_ptr<FakeHidScript> pad = std::make_shared<FakeHidScript>();
    std::shared_ptr<FakeHidScript> rumble = std::make_shared<FakeHidScript>();
    std::shared_ptr<std::atomic<bool>> pad_present = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<UniversalGamepadPoller> poller;

    PollerOptions options() {
        PollerOptions o;
        const auto path = dir.path() / "VellHarbor" / "controller_profiles.json";
        o.profile_path = [path] { return path; };
        o.mapping_db = [] { return MappingDb{}; };
        o.use_game_controller_library = false;
        o.scan = [present = pad_present] {
            HidScanResult r;
            if (present->load()) {
                r.pads.push_back(
                    {"/fake/hidraw0", "Sony PS4 DualShock 4 Controller", 0x054C, 0x09CC, false, 1});
            }
            return r;
        };
        o.hid_io.open = [script = pad](const std::string&) {
            return std::make_unique<FakeHidDevice>(script);
        };
        o.hid_io.descriptor = [](const std::string&) {
            return std::optional<std::vector<uint8_t>>();
        };
        o.hid_io.sleep = [](milliseconds ms) { std::this_thread::sleep_for(ms); };
        o.open_hid_output = [script = rumble](const std::string&) {
            return std::make_unique<FakeHidDevice>(script);
        };
        return o;
    }
    std::filesystem::path profile_path() const {
        return dir.path() / "VellHarbor" / "controller_profiles.json";
    }
    ~PollerRig() {
        if (poller) poller->stop_and_wait();
    }
};

TEST(Poller, RawHidPadFillsSlotZeroAndRumbles) {
    PollerRig rig;
    rig.pad->fail_when_empty = false;
    rig.pad->reads.push_back(ds4_report(0, 0x07));
    rig.poller = UniversalGamepadPoller::start(rig.options());
    ASSERT_TRUE(wait_for([&] {
        auto rows = rig.poller->snapshot();
        return rows.size() == 1 && rows[0].battery_pct == 75;
    }));
    auto row = rig.poller->snapshot()[0];
    EXPECT_EQ(row.slot, 0);
    EXPECT_EQ(row.name, "Sony PS4 DualShock 4 Controller");
    EXPECT_EQ(row.backend, "RawHID-USB");
    EXPECT_EQ(row.kind, 1);
    EXPECT_EQ(row.state.lx, -32768);
    EXPECT_EQ(row.state.device_kind, 1);
    EXPECT_TRUE(row.active_claimed);  // a stick at full deflection claims it
    EXPECT_EQ(rig.poller->routes()[0], SlotHardwareRoute::raw_hid("/fake/hidraw0", false, 1));

    rig.poller->send_rumble_local(0, 255, 0);
    rig.poller->send_rumble_local(1, 255, 0);  // no pad there: nothing
    rig.poller->send_rumble_local(9, 255, 0);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(rig.rumble->mutex);
        return !rig.rumble->writes.empty();
    }));
    std::this_thread::sleep_for(milliseconds(60));
    std::lock_guard lock(rig.rumble->mutex);
    ASSERT_EQ(rig.rumble->writes.size(), 1u);
    std::vector<uint8_t> expected(32, 0);
    expected[0] = 0x05;
    expected[1] = 0x01;
    expected[5] = 0xFF;
    EXPECT_EQ(rig.rumble->writes[0], expected);
}

TEST(Poller, SlotEmulationIsSavedWithTheProfile) {
    PollerRig rig;
    rig.poller = UniversalGamepadPoller::start(rig.options());
    rig.poller->set_slot_emulation(4, 1);
    EXPECT_FALSE(std::filesystem::exists(rig.profile_path()));
    rig.poller->set_slot_emulation(2, 1);
    auto saved = load_profile_from_path(rig.profile_path());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->emulation_per_slot, (std::array<uint8_t, 4>{0, 0, 1, 0}));
    EXPECT_EQ(saved->target_emulation, 0);
    rig.poller->set_slot_emulation(0, 1);
    saved = load_profile_from_path(rig.profile_path());
    EXPECT_EQ(saved->target_emulation, 1);
    EXPECT_EQ(rig.poller->slot_emulation(), (std::array<uint8_t, 4>{1, 0, 1, 0}));
    // The pad's row and state carry the slot's emulation.
    rig.pad->fail_when_empty = false;
    ASSERT_TRUE(wait_for([&] {
        auto rows = rig.poller->snapshot();
        return rows.size() == 1 && rows[0].target_emulation == 1 &&
               rows[0].state.target_emulation == 1;
    }));

    ControllerRemapProfile p;
    p.emulation_per_slot = {0, 1, 1, 1};
    p.swap_ab = true;
    ASSERT_TRUE(rig.poller->save_profile(p));
    EXPECT_EQ(rig.poller->profile(), p);
    EXPECT_EQ(rig.poller->slot_emulation(), p.emulation_per_slot);
    EXPECT_EQ(load_profile_from_path(rig.profile_path()), p);
}

TEST(Poller, ConcurrentSlotEmulationChangesAreAllSaved) {
    // Web workers may set the four slots at the same moment; each change must
    // reach the file, not only the last copy that happened to be written.
    PollerRig rig;
    rig.poller = UniversalGamepadPoller::start(rig.options());
    for (uint8_t round = 1; round <= 30; ++round) {
        const uint8_t value = round % 2;
        std::vector<std::thread> workers;
        for (uint8_t slot = 0; slot < 4; ++slot)
            workers.emplace_back([&, slot] { rig.poller->set_slot_emulation(slot, value); });
        for (auto& w : workers) w.join();
        auto saved = load_profile_from_path(rig.profile_path());
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->emulation_per_slot, (std::array<uint8_t, 4>{value, value, value, value}))
            << "round " << int(round);
        ASSERT_EQ(rig.poller->profile().emulation_per_slot, saved->emulation_per_slot);
    }
}

TEST(Poller, HandEditedProfileIsPickedUpAndInvalidOneIgnored) {
    PollerRig rig;
    rig.poller = UniversalGamepadPoller::start(rig.options());
    std::filesystem::create_directories(rig.profile_path().parent_path());
    std::ofstream(rig.profile_path())
        << R"({"emulation_per_slot": [1, 1, 0, 0], "deadzone_pct": 9})";
    ASSERT_TRUE(wait_for([&] { return rig.poller->profile().deadzone_pct == 9; }));
    EXPECT_EQ(rig.poller->slot_emulation(), (std::array<uint8_t, 4>{1, 1, 0, 0}));

    std::this_thread::sleep_for(milliseconds(20));  // a later modification time
    std::ofstream(rig.profile_path()) << R"({"deadzone_pct": 300})";
    const uint64_t from = rig.poller->cycles();
    ASSERT_TRUE(wait_for([&] { return rig.poller->cycles() > from + 1100; }));
    EXPECT_EQ(rig.poller->profile().deadzone_pct, 9);
}

TEST(Poller, VanishedPadLeavesItsSlot) {
    PollerRig rig;
    rig.pad->fail_when_empty = false;
    rig.poller = UniversalGamepadPoller::start(rig.options());
    ASSERT_TRUE(wait_for([&] { return rig.poller->snapshot().size() == 1; }));
    rig.pad_present->store(false);  // gone from the next rescan
    ASSERT_TRUE(wait_for([&] { return rig.poller->snapshot().empty(); }));
    EXPECT_FALSE(rig.poller->routes()[0]);
}

TEST(Poller, RunsWithNoPadsOnThisMachine) {
    PollerOptions o;
    TempDir dir;
    const auto path = dir.path() / "controller_profiles.json";
    o.profile_path = [path] { return path; };
    o.mapping_db = [] {
        return load_sdl_gamecontroller_db_from({VH_ASSET_DIR "/gamecontrollerdb.txt"});
    };
    auto poller = UniversalGamepadPoller::start(o);
    EXPECT_GT(poller->sdl_mapping_count(), 100u);
    const uint64_t from = poller->cycles();
    ASSERT_TRUE(wait_for([&] { return poller->cycles() > from + 20; }));
    EXPECT_TRUE(poller->snapshot().empty());
    for (const auto& r : poller->routes()) EXPECT_FALSE(r);
    poller->send_rumble_local(0, 1, 1);
    poller->stop_and_wait();
}

TEST(MappingDb, CandidatesInOrder) {
    TempDir dir;
    std::ofstream(dir.path() / "comments.txt")
        << "# only a comment, with a comma\n\n   # another\n";
    std::ofstream(dir.path() / "latin1.txt") << "03000000,Pad \xE9,a:b0\n";
    std::ofstream(dir.path() / "good.txt")
        << "# db\n  03000000,Pad,a:b0,platform:Linux  \nnot a mapping\n0500,Other,b:b1\n";
    auto db =
        load_sdl_gamecontroller_db_from({dir.path() / "missing.txt", dir.path() / "comments.txt",
                                         dir.path() / "latin1.txt", dir.path() / "good.txt"});
    EXPECT_EQ(db.mapping_lines, 2u);
    EXPECT_NE(db.text.find("Other"), std::string::npos);
    auto none = load_sdl_gamecontroller_db_from({dir.path() / "comments.txt"});
    EXPECT_EQ(none.mapping_lines, 0u);
    EXPECT_TRUE(none.text.empty());
    const auto shipped = load_sdl_gamecontroller_db_from({VH_ASSET_DIR "/gamecontrollerdb.txt"});
    EXPECT_GT(shipped.mapping_lines, 100u);
    EXPECT_FALSE(mapping_db_candidates().empty());
}

}  // namespace
}  // namespace vh::gamepads
