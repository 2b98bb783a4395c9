#include "gamepads/pad_slots.hpp"

#include <gtest/gtest.h>

namespace vh::gamepads {
namespace {

PadCandidate raw_pad(std::string path, uint8_t kind, uint16_t vid = 0x054C, uint16_t pid = 0x05C4) {
    PadCandidate c;
    c.key = path;
    c.name = "raw " + path;
    c.backend = "RawHID-USB";
    c.vid = vid;
    c.pid = pid;
    c.kind = kind;
    c.state.device_kind = kind;
    c.route = SlotHardwareRoute::raw_hid(path, false, kind);
    return c;
}

PadCandidate xinput_pad(uint32_t index) {
    PadCandidate c;
    c.key = "xinput:" + std::to_string(index);
    c.name = "Xbox / XInput Controller #" + std::to_string(index + 1);
    c.backend = "XInput-1.4";
    c.vid = 0x045E;
    c.pid = 0x028E;
    c.route = SlotHardwareRoute::xinput(index);
    return c;
}

LibraryPadSample library_pad(uint16_t vid, uint16_t pid, std::string id = "7") {
    LibraryPadSample p;
    p.id = std::move(id);
    p.name = "lib pad";
    p.vid = vid;
    p.pid = pid;
    return p;
}

struct Rig {
    SlotFillInput in;
    std::set<std::string> claims;
    std::map<std::string, DeviceMetrics> metrics;
    SlotFillResult fill() {
        return fill_slots(in, claims, metrics, std::chrono::steady_clock::now());
    }
    static std::vector<std::string> keys(const SlotFillResult& r) {
        std::vector<std::string> out;
        for (const auto& row : r.rows) out.push_back(row.name);
        return out;
    }
};

TEST(FillSlots, PreferRawPutsRawPadsFirst) {
    Rig rig;
    rig.in.raw = {raw_pad("/dev/hidraw1", 1), raw_pad("/dev/hidraw2", 1)};
    rig.in.xinput = {xinput_pad(0)};
    rig.in.xinput_physical = 1;
    rig.in.slot_emulation = {0, 1, 0, 1};
    auto r = rig.fill();
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0].name, "raw /dev/hidraw1");
    EXPECT_EQ(r.rows[1].name, "raw /dev/hidraw2");
    EXPECT_EQ(r.rows[2].backend, "XInput-1.4");
    EXPECT_EQ(r.rows[1].target_emulation, 1);
    EXPECT_EQ(r.rows[1].state.target_emulation, 1);
    EXPECT_EQ(r.rows[1].state.slot, 1);
    EXPECT_EQ(r.routes[2], SlotHardwareRoute::xinput(0));
    EXPECT_EQ(r.routes[0]->path, "/dev/hidraw1");
    EXPECT_FALSE(r.routes[3]);
}

TEST(FillSlots, XInputMirrorsOfKnownPads) {
    // A DualShock 4 and an XInput pad, no physical XInput interface counted.
    Rig rig;
    rig.in.raw = {raw_pad("/dev/hidraw1", 1)};
    rig.in.xinput = {xinput_pad(0)};
    rig.in.xinput_physical = 0;
    auto r = rig.fill();
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].kind, 1);
    rig.in.profile.prefer_raw_hid = false;
    r = rig.fill();
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].backend, "XInput-1.4");
    // With a physical interface counted, both get slots.
    rig.in.xinput_physical = 1;
    EXPECT_EQ(rig.fill().rows.size(), 2u);
}

TEST(FillSlots, GenericPadsAreNeverPassedOver) {
    Rig rig;
    rig.in.raw = {raw_pad("/dev/hidraw1", 4, 0x0079, 0x0006)};
    rig.in.xinput = {xinput_pad(0)};
    rig.in.profile.prefer_raw_hid = false;
    EXPECT_EQ(rig.fill().rows.size(), 2u);
    // Beside generic pads only, prefer_raw_hid lets XInput pads in up to four.
    rig.in.profile.prefer_raw_hid = true;
    EXPECT_EQ(rig.fill().rows.size(), 2u);
}

TEST(FillSlots, FiveSourcesFourSlots) {
    Rig rig;
    rig.in.raw = {raw_pad("/dev/hidraw1", 4, 1, 1), raw_pad("/dev/hidraw2", 4, 1, 2),
                  raw_pad("/dev/hidraw3", 4, 1, 3)};
    rig.in.xinput = {xinput_pad(0), xinput_pad(1)};
    auto r = rig.fill();
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.rows[3].name, "Xbox / XInput Controller #1");
    for (const auto& route : r.routes) EXPECT_TRUE(route);
}

TEST(FillSlots, LibraryPadDuplicateRules) {
    Rig rig;
    rig.in.xinput = {xinput_pad(0)};
    rig.in.raw = {raw_pad("/dev/hidraw1", 4, 0x0079, 0x0006)};
    rig.in.library = {library_pad(0x045E, 0x02EA, "1"),  // Xbox pad already seen through XInput
                      library_pad(0x0079, 0x0006, "2"),  // same ids as a raw pad
                      library_pad(0x057E, 0x2009, "3"),  // Nintendo, no Nintendo raw pad: kept
                      library_pad(0, 0, "4")};           // ids unknown: never a duplicate
    auto r = rig.fill();
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.rows[2].backend, "WGI+SDL_GameControllerDB");
    EXPECT_EQ(r.rows[2].kind, 3);
    EXPECT_EQ(r.rows[3].kind, 4);
    EXPECT_FALSE(r.routes[2]->kind != SlotHardwareRoute::Kind::none);
    EXPECT_EQ(r.rows[3].battery_pct, std::nullopt);

    Rig sony;
    sony.in.raw = {raw_pad("/dev/hidraw1", 2, 0x054C, 0x0CE6)};
    sony.in.library = {library_pad(0x054C, 0x09CC)};
    EXPECT_EQ(sony.fill().rows.size(), 1u);
}

TEST(FillSlots, ClaimsAfterTheProfileAndPersist) {
    struct Case {
        uint8_t lt;
        int16_t lx;
        uint32_t buttons;
        bool claims;
    };
    const Case cases[] = {{26, 0, 0, true},
                          {25, 0, 0, false},
                          {0, -7501, 0, true},
                          {0, 7500, 0, false},
                          {0, 0, button::guide, true}};
    for (const auto& c : cases) {
        Rig rig;
        auto pad = raw_pad("/dev/hidraw1", 1);
        pad.state.lt = c.lt;
        pad.state.lx = c.lx;
        pad.state.buttons = c.buttons;
        rig.in.raw = {pad};
        auto r = rig.fill();
        EXPECT_EQ(r.rows[0].active_claimed, c.claims) << int(c.lt) << " " << c.lx;
        EXPECT_EQ(rig.claims.count("/dev/hidraw1") > 0, c.claims);
    }
    // Inside the dead zone the stick does not claim; raw values are kept.
    Rig rig;
    auto pad = raw_pad("/dev/hidraw1", 1);
    pad.state.lx = 9000;
    rig.in.raw = {pad};
    rig.in.profile.deadzone_pct = 30;
    auto r = rig.fill();
    EXPECT_FALSE(r.rows[0].active_claimed);
    EXPECT_EQ(r.rows[0].state.lx, 0);
    EXPECT_EQ(r.rows[0].raw_lx, 9000);
    // A claim stays while the pad rests and even while it is gone.
    rig.in.profile.deadzone_pct = 0;
    EXPECT_TRUE(rig.fill().rows[0].active_claimed);
    rig.in.raw[0].state.lx = 0;
    EXPECT_TRUE(rig.fill().rows[0].active_claimed);
    rig.in.raw.clear();
    EXPECT_TRUE(rig.fill().rows.empty());
    rig.in.raw = {pad};
    rig.in.raw[0].state.lx = 0;
    EXPECT_TRUE(rig.fill().rows[0].active_claimed);
}

TEST(FillSlots, LibraryAxesAndKey) {
    EXPECT_EQ(library_stick(1.0f), 32767);
    EXPECT_EQ(library_stick(-1.5f), -32767);
    EXPECT_EQ(library_stick(0.5f), 16383);
    EXPECT_EQ(library_stick(-0.5f), -16383);
    EXPECT_EQ(library_trigger(1.0f), 255);
    EXPECT_EQ(library_trigger(0.5f), 127);
    EXPECT_EQ(library_trigger(-1.0f), 0);
    EXPECT_EQ(library_pad_key(0x057E, 0x2009, "12"), "wgi:057e:2009:12");
}

TEST(DetectedControllerJson, KeysInOrder) {
    DetectedController row;
    row.slot = 1;
    row.name = "Pad \"1\"";
    row.backend = "RawHID-USB";
    row.vid = 0x054C;
    row.pid = 0x05C4;
    row.kind = 1;
    row.poll_hz = 250.0f;
    row.circularity_err_pct = 0.1f;
    json::Writer w;
    write_detected_controller_json(w, row);
    EXPECT_EQ(
        w.str(),
        R"({"slot":1,"name":"Pad \"1\"","backend":"RawHID-USB","vid":1356,"pid":1476,"kind":1,)"
        R"("target_emulation":0,"state":{"slot":0,"device_kind":0,"target_emulation":0,"buttons":0,)"
        R"("lx":0,"ly":0,"rx":0,"ry":0,"lt":0,"rt":0},"raw_lx":0,"raw_ly":0,"raw_rx":0,"raw_ry":0,)"
        R"("poll_hz":250,"circularity_err_pct":0.1,"battery_pct":null,"is_bluetooth":false,)"
        R"("active_claimed":false})");
}

}  // namespace
}  // namespace vh::gamepads
