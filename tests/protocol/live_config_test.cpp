#include "protocol/live_config.hpp"

#include <gtest/gtest.h>

#include "protocol/rumble_message.hpp"

namespace vh::protocol {
namespace {

TEST(LiveConfigWriter, AlwaysWritesAllSevenKeys) {
    LiveConfigUpdate only_keyframe;
    only_keyframe.request_keyframe = true;
    EXPECT_EQ(write_live_config_update(only_keyframe),
              R"({"bitrate_kbps":null,"target_fps":null,"codec":null,"jpeg_444":null,)"
              R"("target_emulation":null,"display_id":null,"request_keyframe":true})");

    LiveConfigUpdate fps;
    fps.target_fps = 60;
    EXPECT_EQ(write_live_config_update(fps),
              R"({"bitrate_kbps":null,"target_fps":60,"codec":null,"jpeg_444":null,)"
              R"("target_emulation":null,"display_id":null,"request_keyframe":false})");

    LiveConfigUpdate all{20000, 144, 2, true, 1, 18446744073709551615ull, false};
    EXPECT_EQ(
        write_live_config_update(all),
        R"({"bitrate_kbps":20000,"target_fps":144,"codec":2,"jpeg_444":true,)"
        R"("target_emulation":1,"display_id":18446744073709551615,"request_keyframe":false})");
    EXPECT_EQ(*parse_live_config_update(write_live_config_update(all)), all);
}

TEST(LiveConfigReader, AcceptsPartialObjectsAndTheArrayForm) {
    LiveConfigUpdate keyframe;
    keyframe.request_keyframe = true;
    LiveConfigUpdate bitrate;
    bitrate.bitrate_kbps = 8000;
    LiveConfigUpdate display;
    display.display_id = 3;
    display.jpeg_444 = false;
    const std::pair<std::string_view, LiveConfigUpdate> cases[] = {
        {"{}", LiveConfigUpdate{}},
        {R"({"request_keyframe":true})", keyframe},
        {R"({"bitrate_kbps":null})", LiveConfigUpdate{}},
        {R"({"bitrate_kbps":8000,"unknown":[1,2,{"a":null}]})", bitrate},
        {R"({"display_id":3,"jpeg_444":false})", display},
        {"[null,null,null,null,null,null]", LiveConfigUpdate{}},
        {"[null,null,null,null,null,null,true]", keyframe},
        {"[8000,null,null,null,null,null,false]", bitrate},
    };
    for (const auto& [text, want] : cases) {
        auto got = parse_live_config_update(text);
        ASSERT_TRUE(got.ok()) << text << ": " << got.error();
        EXPECT_EQ(*got, want) << text;
    }
}

TEST(LiveConfigReader, RefusesRepeatsWrongTypesAndRanges) {
    const std::string_view cases[] = {
        R"({"bitrate_kbps":-5})",
        R"({"codec":300})",
        R"({"target_fps":4294967296})",
        R"({"target_fps":60.0})",
        R"({"target_fps":6e1})",
        R"({"display_id":-1})",
        R"({"display_id":18446744073709551616})",
        R"({"jpeg_444":1})",
        R"({"request_keyframe":null})",
        R"({"request_keyframe":"yes"})",
        R"({"codec":1,"codec":1})",
        "[null,null,null,null,null]",
        "[null,null,null,null,null,null,false,1]",
        R"("config")",
        "null",
        "{} {}",
        std::string_view("{}\0{\"codec\":300}", 16),  // nothing may hide after a NUL
    };
    for (std::string_view text : cases) EXPECT_FALSE(parse_live_config_update(text).ok()) << text;
}

TEST(RumbleMessage, WritesAndReadsTheKindSixPayload) {
    const RumbleMessage m{2, 255, 0};
    EXPECT_EQ(write_rumble_message(m), R"({"slot":2,"large_motor":255,"small_motor":0})");
    EXPECT_EQ(*parse_rumble_message(write_rumble_message(m)), m);
    EXPECT_FALSE(parse_rumble_message(R"({"slot":2,"large_motor":256,"small_motor":0})").ok());
    EXPECT_FALSE(parse_rumble_message(R"({"slot":2,"large_motor":1})").ok());
}

}  // namespace
}  // namespace vh::protocol
