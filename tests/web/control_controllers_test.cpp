// The controller routes over loopback with a real poller: the generic forms,
// the panel status with and without a pad, slot emulation, the profile, the
// claims, and timed rumble pulses on a scripted DualShock 4.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "control_fixture.hpp"
#include "web/control_controllers.hpp"
#include "web/controller_json.hpp"

namespace vh::web_server::test {
namespace {

// Every object's keys at every depth, in the order written.
bool sorted_at_every_depth(const nlohmann::ordered_json& value) {
    if (value.is_object()) {
        std::string last;
        bool first = true;
        for (const auto& item : value.items()) {
            if (!first && !(last < item.key())) return false;
            last = item.key();
            first = false;
            if (!sorted_at_every_depth(item.value())) return false;
        }
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (!sorted_at_every_depth(element)) return false;
    }
    return true;
}

std::vector<std::string> keys_of(const nlohmann::json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

TEST(ControllerForms, KeysInByteOrderAndSingleFiguresWidened) {
    gamepads::DetectedController row;
    row.slot = 2;
    row.name = "Pad";
    row.backend = "RawHID-USB";
    row.state.lx = -32768;
    row.state.buttons = 0x1FFFF;
    row.poll_hz = 0.1f;
    row.circularity_err_pct = std::nanf("");
    const std::string text = controller_row_generic(row).dump();
    EXPECT_TRUE(sorted_at_every_depth(nlohmann::ordered_json::parse(text)));
    EXPECT_NE(text.find(R"("poll_hz":0.10000000149011612)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("circularity_err_pct":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("battery_pct":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("lx":-32768)"), std::string::npos);
    EXPECT_NE(text.find(R"("buttons":131071)"), std::string::npos);
    EXPECT_EQ(keys_of(nlohmann::json::parse(text)).size(), 17u);
    row.battery_pct = 75;
    row.poll_hz = std::numeric_limits<float>::infinity();
    const std::string again = controller_row_generic(row).dump();
    EXPECT_NE(again.find(R"("battery_pct":75)"), std::string::npos);
    EXPECT_NE(again.find(R"("poll_hz":null)"), std::string::npos);

    gamepads::ControllerRemapProfile profile;
    profile.button_overrides = {{"y", "x"}, {"a", "b"}};
    profile.emulation_per_slot = {1, 0, 1, 0};
    EXPECT_EQ(remap_profile_generic(profile).dump(),
              R"({"allow_background_input":false,"button_overrides":{"a":"b","y":"x"},)"
              R"("deadzone_pct":0,"emulation_per_slot":[1,0,1,0],"outer_threshold_pct":100,)"
              R"("prefer_raw_hid":true,"response_curve":0,"swap_ab":false,"swap_xy":false,)"
              R"("target_emulation":0})");
}

TEST(RumblePulse, LengthIsClampedTo50Through1500) {
    const std::pair<uint64_t, int> cases[] = {
        {0, 50},      {50, 50},     {51, 51},       {320, 320},
        {1500, 1500}, {1501, 1500}, {100000, 1500}, {UINT64_MAX, 1500},
    };
    for (const auto& [asked, ms] : cases)
        EXPECT_EQ(rumble_pulse_length(asked), std::chrono::milliseconds(ms)) << asked;
}

class ControllerRoutes : public ControlApiTest {};

TEST_F(ControllerRoutes, WithoutPadsThePanelHasNoRowsAndItsFourStatusKeys) {
    const JsonReply r = get("/api/controllers");
    ASSERT_EQ(r.status, 200);
    const auto status = nlohmann::ordered_json::parse(r.body);
    EXPECT_EQ(keys_of(status),
              (std::vector<std::string>{"active_vigem_slots", "controllers", "hidhide_available",
                                        "profile", "sdl_db_entries", "vigem_ready"}));
    EXPECT_EQ(status["controllers"], nlohmann::ordered_json::array());
    EXPECT_EQ(status["sdl_db_entries"], 3);
    EXPECT_EQ(status["hidhide_available"], false);
    EXPECT_EQ(status["vigem_ready"], engine->virtual_pad_pool->copy() != nullptr);
    EXPECT_EQ(status["profile"]["outer_threshold_pct"], 100);
    EXPECT_TRUE(sorted_at_every_depth(status));
}

TEST_F(ControllerRoutes, TheVirtualSlotLabelsAreTheTelemetrys) {
    engine->telemetry->with([](host::HostTelemetry& t) {
        t.active_virtual_pad_slots = {"P1: Xbox 360", "P3: DualShock 4"};
    });
    EXPECT_EQ(get("/api/controllers").json()["active_vigem_slots"],
              (nlohmann::json{"P1: Xbox 360", "P3: DualShock 4"}));
}

TEST_F(ControllerRoutes, SlotEmulationAsTheRouteTakesIt) {
    struct Case {
        const char* body;
        int status;
        std::array<uint8_t, 4> slots;
        uint8_t profile_target;
    };
    const Case cases[] = {
        {R"({"slot":5,"emulation":1})", 200, {0, 0, 0, 0}, 0},
        {R"({"slot":1,"emulation":7})", 200, {0, 7, 0, 0}, 0},
        {R"({"slot":256,"emulation":0})", 422, {0, 7, 0, 0}, 0},
        {R"({"slot":0})", 422, {0, 7, 0, 0}, 0},
        {R"({"slot":0,"emulation":null})", 422, {0, 7, 0, 0}, 0},
        {R"({"slot":2,"emulation":1})", 200, {0, 7, 1, 0}, 0},
        {R"({"slot":0,"emulation":1})", 200, {1, 7, 1, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const JsonReply r = post("/api/controllers/emulation", c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200) {
            EXPECT_EQ(r.body, R"({"ok":true})");
        }
        EXPECT_EQ(poller->slot_emulation(), c.slots);
        EXPECT_EQ(poller->profile().target_emulation, c.profile_target);
    }
    EXPECT_EQ(get("/api/controllers").json()["profile"]["emulation_per_slot"],
              (nlohmann::json{1, 7, 1, 0}));
}

TEST_F(ControllerRoutes, TheProfileIsSavedAsDecodedAndAFailedSaveSaysWhy) {
    ASSERT_EQ(post("/api/controllers/emulation", R"({"slot":3,"emulation":1})").status, 200);
    EXPECT_EQ(post("/api/controllers/profile", "{}").body, R"({"ok":true})");
    EXPECT_EQ(poller->profile(), gamepads::ControllerRemapProfile{});
    EXPECT_EQ(poller->slot_emulation(), (std::array<uint8_t, 4>{0, 0, 0, 0}));

    EXPECT_EQ(
        post("/api/controllers/profile", R"({"deadzone_pct":90,"button_overrides":{"a":"b"}})")
            .body,
        R"({"ok":true})");
    const auto shown = get("/api/controllers").json()["profile"];
    EXPECT_EQ(shown["deadzone_pct"], 90);
    EXPECT_EQ(shown["button_overrides"], (nlohmann::json{{"a", "b"}}));
    EXPECT_EQ(post("/api/controllers/profile", R"({"deadzone_pct":256})").status, 422);
    EXPECT_EQ(post("/api/controllers/profile", R"({"emulation_per_slot":[0,0,0]})").status, 422);

    // The folder the profile lives in cannot be made: the new profile is in
    // force all the same, and the reply says why the file was not written.
    const auto folder = tmp.path() / "local" / "VellHarbor";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder) << "not a folder";
    const JsonReply r = post("/api/controllers/profile", R"({"swap_ab":true})");
    ASSERT_EQ(r.status, 200);
    const auto reply = r.json();
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"].get<std::string>().rfind("Failed creating profile dir ", 0), 0u)
        << reply.dump();
    EXPECT_TRUE(poller->profile().swap_ab);
}

class PadRoutes : public ControlApiTest {
  protected:
    void SetUp() override {
        with_pad = true;
        ControlApiTest::SetUp();
    }
    static bool on(const RumbleWrite& w) { return w.large == 190 && w.small == 150; }
    static bool off(const RumbleWrite& w) { return w.large == 0 && w.small == 0; }
};

TEST_F(PadRoutes, APadsRowIsInTheGenericForm) {
    const JsonReply r = get("/api/controllers");
    const auto status = nlohmann::ordered_json::parse(r.body);
    ASSERT_EQ(status["controllers"].size(), 1u);
    EXPECT_TRUE(sorted_at_every_depth(status));
    const auto& row = status["controllers"][0];
    EXPECT_EQ(row["slot"], 0);
    EXPECT_EQ(row["name"], "Sony PS4 DualShock 4 Controller");
    EXPECT_EQ(row["backend"], "RawHID-USB");
    EXPECT_EQ(row["vid"], 0x054C);
    EXPECT_EQ(row["kind"], 1);
    EXPECT_EQ(row["battery_pct"], 75);
    EXPECT_EQ(row["state"].size(), 10u);
    EXPECT_EQ(row.size(), 17u);
}

TEST_F(PadRoutes, AZeroLengthTestRumbleLasts50Milliseconds) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(post("/api/controllers/rumble_test", R"({"slot":0,"duration_ms":0})").body,
              R"({"ok":true})");
    ASSERT_TRUE(eventually([&] { return rumble->copy().size() >= 2; }));
    const auto writes = rumble->copy();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_TRUE(on(writes[0]));
    EXPECT_TRUE(off(writes[1]));
    EXPECT_GE(writes[1].at - asked, std::chrono::milliseconds(50));
}

TEST_F(PadRoutes, TestRumbleDefaultsAndRefusals) {
    EXPECT_EQ(post("/api/controllers/rumble_test",
                   R"({"slot":0,"large_motor":null,"small_motor":40,"duration_ms":null})")
                  .body,
              R"({"ok":true})");
    ASSERT_TRUE(eventually([&] { return rumble->copy().size() >= 2; }));
    const auto writes = rumble->copy();
    EXPECT_EQ(writes[0].large, 190);
    EXPECT_EQ(writes[0].small, 40);
    EXPECT_GE(writes[1].at - writes[0].at, std::chrono::milliseconds(300))
        << "320 ms from the set to the stop, less the sender's own latency";
    for (const char* body : {R"({"slot":0,"large_motor":300})", R"({"slot":0,"duration_ms":-1})",
                             "{}", R"({"slot":null})", R"({"slot":0,"duration_ms":1.5})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(post("/api/controllers/rumble_test", body).status, 422);
    }
    // A slot without a pad answers too and rumbles nothing.
    EXPECT_EQ(post("/api/controllers/rumble_test", R"({"slot":9,"duration_ms":0})").body,
              R"({"ok":true})");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(rumble->copy().size(), 2u);
}

TEST_F(PadRoutes, OverlappingPulsesOnOneSlotTheEarlierStopWins) {
    ASSERT_EQ(post("/api/controllers/rumble_test", R"({"slot":0})").status, 200);
    ASSERT_TRUE(eventually([&] { return rumble->copy().size() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(post("/api/controllers/rumble_test", R"({"slot":0})").status, 200);
    ASSERT_TRUE(eventually([&] { return rumble->copy().size() >= 4; }));
    const auto w = rumble->copy();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_TRUE(on(w[0]) && on(w[1]) && off(w[2]) && off(w[3]));
    // The first pulse's stop ends the second pulse early.
    EXPECT_GE(w[2].at - w[0].at, std::chrono::milliseconds(300));
    EXPECT_LT(w[2].at, w[3].at);
}

TEST_F(PadRoutes, ResettingClaimsClearsThemUntilThePadIsUsedAgain) {
    // A pressed button claims the pad; the release keeps the claim.
    const auto play = [&](std::vector<uint8_t> report) {
        std::lock_guard lock(pad_script->mutex);
        pad_script->reads.push_back(std::move(report));
    };
    auto pressed = ds4_report();
    pressed[5] = 0x28;  // cross, with the hat at rest
    play(pressed);
    ASSERT_TRUE(eventually([&] {
        const auto rows = poller->snapshot();
        return rows.size() == 1 && rows[0].active_claimed && rows[0].state.buttons != 0;
    }));
    play(ds4_report());
    ASSERT_TRUE(eventually([&] {
        const auto rows = poller->snapshot();
        return rows.size() == 1 && rows[0].active_claimed && rows[0].state.buttons == 0;
    }));
    EXPECT_EQ(post("/api/controllers/reset_claims", "ignored", {}).body, R"({"ok":true})");
    const auto rows = poller->snapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].active_claimed);
    EXPECT_EQ(get("/api/controllers").json()["controllers"][0]["active_claimed"], false);
}

}  // namespace
}  // namespace vh::web_server::test
