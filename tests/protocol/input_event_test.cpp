#include "protocol/input_event.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vh::protocol {
namespace {

TEST(MouseKbEventWriter, WritesTheExactBytes) {
    const std::pair<MouseKbEvent, std::string_view> cases[] = {
        {MouseButton{0, true}, R"({"MouseButton":{"button":0,"down":true}})"},
        {Key{65, 30, false, false}, R"({"Key":{"vk":65,"scan":30,"down":false,"extended":false}})"},
        {MouseMoveRel{-5, 2147483647}, R"({"MouseMoveRel":{"dx":-5,"dy":2147483647}})"},
        {MouseWheel{-120, 0}, R"({"MouseWheel":{"delta_y":-120,"delta_x":0}})"},
        {MouseMoveAbs{0.1f, 1.0f}, R"({"MouseMoveAbs":{"x_norm":0.1,"y_norm":1}})"},
        {MouseMoveAbs{std::numeric_limits<float>::quiet_NaN(), 0.5f},
         R"({"MouseMoveAbs":{"x_norm":null,"y_norm":0.5}})"},
    };
    for (const auto& [event, bytes] : cases) EXPECT_EQ(write_mouse_kb_event(event), bytes);
}

TEST(MouseKbEventReader, RoundTripsEveryVariant) {
    const MouseKbEvent events[] = {
        MouseMoveAbs{0.333333f, 0.0f},
        MouseMoveRel{-2147483647 - 1, 7},
        MouseButton{4, false},
        MouseWheel{32767, -32768},
        Key{0xFFFF, 0, true, true},
        MouseMoveAbs{std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()}};
    for (const MouseKbEvent& e : events) {
        auto back = parse_mouse_kb_event(write_mouse_kb_event(e));
        ASSERT_TRUE(back.ok()) << write_mouse_kb_event(e) << ": " << back.error();
        EXPECT_EQ(*back, e);
    }
}

TEST(MouseKbEventReader, AcceptsWhatTheRulesAllow) {
    const std::pair<std::string_view, MouseKbEvent> cases[] = {
        {R"({"MouseWheel":{"delta_y":-120,"delta_x":0}})", MouseWheel{-120, 0}},
        {R"({"Key":{"vk":65,"scan":30,"down":true,"extended":false,"x":1}})",
         Key{65, 30, true, false}},
        {R"({"MouseButton":{"down":true,"button":2}})", MouseButton{2, true}},
        {" \n\t{\"MouseButton\":[1,false]}\r\n ", MouseButton{1, false}},
        {R"({"Key":[13,28,true,true]})", Key{13, 28, true, true}},
        {R"({"MouseMoveAbs":{"x_norm":1,"y_norm":0.25}})", MouseMoveAbs{1.0f, 0.25f}},
    };
    for (const auto& [text, want] : cases) {
        auto got = parse_mouse_kb_event(text);
        ASSERT_TRUE(got.ok()) << text << ": " << got.error();
        EXPECT_EQ(*got, want) << text;
    }
}

TEST(MouseKbEventReader, RefusesWhatTheRulesForbid) {
    const std::string_view cases[] = {
        R"({"MouseWheel":{"delta_y":-120}})",                    // missing field
        R"({"mousebutton":{"button":0,"down":true}})",           // case-sensitive name
        R"("MouseButton")",                                      // bare string
        R"({})",                                                 // no variant
        R"({"MouseButton":{"button":0,"down":true},"Key":{}})",  // second key
        R"({"MouseButton":{"button":256,"down":true}})",         // u8 range
        R"({"MouseButton":{"button":-1,"down":true}})",          // u8 range
        R"({"MouseWheel":{"delta_y":40000,"delta_x":0}})",       // i16 range
        R"({"MouseMoveRel":{"dx":2147483648,"dy":0}})",          // i32 range
        R"({"MouseButton":{"button":1.0,"down":true}})",         // integer written as float
        R"({"MouseButton":{"button":1e2,"down":true}})",
        R"({"MouseButton":{"button":"1","down":true}})",  // wrong type
        R"({"MouseButton":{"button":1,"down":1}})",
        R"({"MouseButton":{"button":1,"button":2,"down":true}})",    // repeated field
        R"({"MouseButton":[1]})",                                    // array too short
        R"({"MouseButton":[1,true,3]})",                             // array too long
        R"({"MouseMoveAbs":{"x_norm":null,"y_norm":0.5}})",          // the NaN form
        R"({"MouseMoveAbs":{"x_norm":1e39,"y_norm":0.5}})",          // beyond f32
        R"({"MouseMoveAbs":{"x_norm":3.4028236e38,"y_norm":0.5}})",  // rounds to infinity
        R"({"MouseButton":{"button":1,"down":true}} x)",             // trailing bytes
        R"({"MouseButton":{"button":1,"down":true})",                // truncated
        "",
    };
    for (std::string_view text : cases) EXPECT_FALSE(parse_mouse_kb_event(text).ok()) << text;

    // A NUL byte anywhere, even after a complete event, is trailing data.
    using namespace std::string_view_literals;
    for (std::string_view text : {"{\"MouseButton\":{\"button\":1,\"down\":true}}\0"sv,
                                  "{\"MouseButton\":{\"button\":1,\"down\":true}}\0xyz"sv,
                                  "{\"MouseButton\":{\"button\":1,\"down\":true}} \0"sv})
        EXPECT_FALSE(parse_mouse_kb_event(text).ok()) << text.size();
}

TEST(MouseKbEventReader, ReadsAnAlreadyParsedValue) {
    const auto value = vh::json::Value::parse(R"({"MouseMoveRel":{"dx":3,"dy":-4}})");
    auto event = read_mouse_kb_event(value);
    ASSERT_TRUE(event.ok());
    EXPECT_EQ(*event, (MouseKbEvent{MouseMoveRel{3, -4}}));
    EXPECT_FALSE(read_mouse_kb_event(vh::json::Value(5)).ok());
}

}  // namespace
}  // namespace vh::protocol
