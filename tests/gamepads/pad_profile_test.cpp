#include "gamepads/pad_profile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_dir.hpp"

namespace vh::gamepads {
namespace {

using testing::TempDir;

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ProfileFile, DefaultProfileGoldenText) {
    EXPECT_EQ(profile_to_pretty_json({}),
              "{\n"
              "  \"swap_ab\": false,\n"
              "  \"swap_xy\": false,\n"
              "  \"deadzone_pct\": 0,\n"
              "  \"target_emulation\": 0,\n"
              "  \"button_overrides\": {},\n"
              "  \"outer_threshold_pct\": 100,\n"
              "  \"response_curve\": 0,\n"
              "  \"prefer_raw_hid\": true,\n"
              "  \"emulation_per_slot\": [\n"
              "    0,\n"
              "    0,\n"
              "    0,\n"
              "    0\n"
              "  ],\n"
              "  \"allow_background_input\": false\n"
              "}");
}

TEST(ProfileFile, OverridesWrittenAndReadBack) {
    ControllerRemapProfile p;
    p.swap_ab = true;
    p.deadzone_pct = 12;
    p.button_overrides = {{"south", "north"}, {"we\"ird", "x"}};
    p.emulation_per_slot = {1, 0, 1, 255};
    p.allow_background_input = true;
    const std::string text = profile_to_pretty_json(p);
    EXPECT_NE(text.find("  \"button_overrides\": {\n    \"south\": \"north\",\n"),
              std::string::npos)
        << text;
    auto back = parse_profile_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p);
}

TEST(ProfileReader, AcceptedForms) {
    auto partial = parse_profile_json(R"( {"deadzone_pct": 5, "unknown": [1, {"a": null}]} )");
    ASSERT_TRUE(partial) << partial.error();
    ControllerRemapProfile expected;
    expected.deadzone_pct = 5;
    EXPECT_EQ(*partial, expected);

    auto array = parse_profile_json("[true, false, 7]");
    ASSERT_TRUE(array) << array.error();
    EXPECT_TRUE(array->swap_ab);
    EXPECT_EQ(array->deadzone_pct, 7);
    EXPECT_TRUE(array->prefer_raw_hid);
    EXPECT_TRUE(parse_profile_json("{}"));
    EXPECT_TRUE(parse_profile_json("[]"));
}

TEST(ProfileReader, RefusedForms) {
    const char* bad[] = {
        R"({"deadzone_pct": 300})",
        R"({"deadzone_pct": -1})",
        R"({"deadzone_pct": 5.0})",
        R"({"swap_ab": 1})",
        R"({"swap_ab": null})",
        R"({"emulation_per_slot": [0, 0, 0]})",
        R"({"emulation_per_slot": [0, 0, 0, 0, 0]})",
        R"({"emulation_per_slot": [0, 0, 0, 256]})",
        R"({"button_overrides": {"south": 1}})",
        R"({"button_overrides": ["south"]})",
        R"({"swap_ab": true, "swap_ab": true})",
        R"({"deadzone_pct": 5} x)",
        R"({"deadzone_pct": 5)",
        "[false, false, 0, 0, {}, 100, 0, true, [0, 0, 0, 0], false, 1]",
        "null",
        "",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_profile_json(text)) << text;
    auto err = parse_profile_json("7");
    ASSERT_FALSE(err);
    EXPECT_NE(err.error().find("struct ControllerRemapProfile"), std::string::npos) << err.error();
}

TEST(ProfileSave, WritesFileThroughTempAndLeavesNoTemp) {
    TempDir dir;
    const auto path = dir.path() / "a" / "b" / "controller_profiles.json";
    ControllerRemapProfile p;
    p.response_curve = 2;
    ASSERT_TRUE(save_profile_to_path(path, p));
    EXPECT_EQ(read_text(path), profile_to_pretty_json(p));
    EXPECT_EQ(load_profile_from_path(path), p);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(path.parent_path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST(ProfileSave, FailureTexts) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    auto r = save_profile_to_path(dir.path() / "file" / "controller_profiles.json", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(
                  "Failed creating profile dir \"" + (dir.path() / "file").string() + "\": ", 0),
              0u)
        << r.error();

    // The profile path is a folder: the temp file is written, the rename and the
    // direct write fail, and the temp file is removed.
    std::filesystem::create_directory(dir.path() / "taken.json");
    r = save_profile_to_path(dir.path() / "taken.json", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed saving controller profile \"" +
                                  (dir.path() / "taken.json").string() + "\": ",
                              0),
              0u)
        << r.error();
    EXPECT_FALSE(std::filesystem::exists(dir.path() /
                                         ("taken.json." + std::to_string(::getpid()) + ".tmp")));
}

TEST(ProfileSave, ConcurrentSavesNeverMix) {
    TempDir dir;
    const auto path = dir.path() / "controller_profiles.json";
    std::vector<ControllerRemapProfile> profiles(8);
    for (size_t i = 0; i < profiles.size(); ++i) {
        profiles[i].deadzone_pct = static_cast<uint8_t>(i);
        for (size_t k = 0; k < i * 20; ++k)
            profiles[i].button_overrides["key" + std::to_string(k)] = "south";
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < profiles.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round)
                EXPECT_TRUE(save_profile_to_path(path, profiles[i]));
        });
    }
    for (auto& t : threads) t.join();
    auto loaded = load_profile_from_path(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, profiles[loaded->deadzone_pct]);
    EXPECT_FALSE(std::filesystem::exists(
        dir.path() / ("controller_profiles.json." + std::to_string(::getpid()) + ".tmp")));
}

TEST(ProfileLoad, UnreadableOrInvalidGivesNothing) {
    TempDir dir;
    EXPECT_FALSE(load_profile_from_path(dir.path() / "missing.json"));
    std::ofstream(dir.path() / "bad.json") << "{\"deadzone_pct\": 300}";
    EXPECT_FALSE(load_profile_from_path(dir.path() / "bad.json"));
    std::ofstream(dir.path() / "latin1.json") << "{\"button_overrides\": {\"\xE9\": \"south\"}}";
    EXPECT_FALSE(load_profile_from_path(dir.path() / "latin1.json"));
    EXPECT_EQ(read_text(dir.path() / "bad.json"), "{\"deadzone_pct\": 300}");
}

TEST(ProfilePath, FollowsLocalAppData) {
    const char* old = std::getenv("LOCALAPPDATA");
    const std::string saved = old ? old : "";
    ::setenv("LOCALAPPDATA", "/tmp/vh-local", 1);
    EXPECT_EQ(profile_file_path(),
              std::filesystem::path("/tmp/vh-local/VellHarbor/controller_profiles.json"));
    ::setenv("LOCALAPPDATA", "  \t", 1);
    EXPECT_EQ(profile_file_path(), std::filesystem::path("controller_profiles.json"));
    if (old)
        ::setenv("LOCALAPPDATA", saved.c_str(), 1);
    else
        ::unsetenv("LOCALAPPDATA");
}

UniversalGamepadState stick(int16_t x, int16_t y) {
    UniversalGamepadState s;
    s.lx = x;
    s.ly = y;
    s.rx = x;
    s.ry = y;
    s.lt = 9;
    return s;
}

TEST(ApplyProfile, StickShapingTable) {
    struct Case {
        uint8_t deadzone, outer, curve;
        int16_t x, y;
        int16_t ex, ey;
        int tolerance;
    };
    const Case cases[] = {
        {0, 0, 0, 16384, 0, 16384, 0, 0},    // outer 0 acts as 100: untouched
        {0, 50, 0, 16384, 0, 19275, 0, 0},   // 50 acts as 85
        {0, 120, 0, 16384, 0, 16384, 0, 0},  // 120 acts as 100
        {60, 100, 0, 13000, 0, 0, 0, 0},     // 60 acts as 40
        {60, 100, 0, 32767, 0, 32767, 0, 0},
        {10, 100, 0, 16384, 0, 14564, 0, 0},
        {0, 100, 1, 16384, 0, 10441, 0, 2},
        {0, 100, 2, 16384, 0, 20882, 0, 2},
        {0, 100, 3, 16384, 0, 16384, 0, 0},  // shaping runs, but linear
        {0, 100, 1, 32767, 32767, 23170, 23170, 1},
        {0, 100, 1, -32768, 0, -32767, 0, 0},  // kept inside the circle
        {5, 100, 0, 1, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ControllerRemapProfile p;
        p.deadzone_pct = c.deadzone;
        p.outer_threshold_pct = c.outer;
        p.response_curve = c.curve;
        auto s = stick(c.x, c.y);
        apply_profile(s, p);
        EXPECT_NEAR(s.lx, c.ex, c.tolerance)
            << int(c.deadzone) << "/" << int(c.outer) << "/" << int(c.curve);
        EXPECT_NEAR(s.ly, c.ey, c.tolerance);
        EXPECT_EQ(s.rx, s.lx);
        EXPECT_EQ(s.ry, s.ly);
        EXPECT_EQ(s.lt, 9);
    }
}

TEST(ApplyProfile, SwapsAndOverrides) {
    auto run = [](uint32_t buttons, const ControllerRemapProfile& p) {
        UniversalGamepadState s;
        s.buttons = buttons;
        apply_profile(s, p);
        return s.buttons;
    };
    ControllerRemapProfile swap;
    swap.swap_ab = true;
    EXPECT_EQ(run(button::south, swap), button::east);
    EXPECT_EQ(run(button::south | button::east, swap), button::south | button::east);
    swap.swap_xy = true;
    EXPECT_EQ(run(button::west | button::lb, swap), button::north | button::lb);

    ControllerRemapProfile one;
    one.button_overrides = {{"south", "north"}};
    EXPECT_EQ(run(button::south, one), button::north);
    EXPECT_EQ(run(button::north, one), button::north);

    ControllerRemapProfile pair;
    pair.button_overrides = {{"south", "east"}, {" EAST ", "south"}};
    EXPECT_EQ(run(button::south, pair), button::east);
    EXPECT_EQ(run(button::east, pair), button::south);

    ControllerRemapProfile unknown;
    unknown.button_overrides = {{"south", "jump"}, {"a", "east"}};
    EXPECT_EQ(run(button::south, unknown), button::south);

    // Swap first, then overrides on the swapped buttons.
    ControllerRemapProfile both;
    both.swap_ab = true;
    both.button_overrides = {{"east", "guide"}};
    EXPECT_EQ(run(button::south, both), button::guide);
}

}  // namespace
}  // namespace vh::gamepads
