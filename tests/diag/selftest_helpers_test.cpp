// The self-test's pure pieces: what the SPS finder finds and names, how a
// pong is judged, the pad message bytes, the tone, and the loss probe's drop
// rule against the real fragmenter and assembler.

#include "diag/selftest_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <set>

#include "diag/selftest_clients.hpp"
#include "protocol/video_frame.hpp"

namespace vh::selftest {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SpsFinder, FindsTheFirstSpsAfterEitherStartCode) {
    struct Case {
        const char* what;
        Bytes stream;
        std::optional<SpsProfile> want;
    };
    const Case cases[] = {
        {"three-byte start code",
         {0, 0, 1, 0x67, 100, 0, 40, 0xAC},
         SpsProfile{100, 0, 40, "High"}},
        {"four-byte start code",
         {0, 0, 0, 1, 0x27, 66, 0xC0, 42, 0x8C},
         SpsProfile{66, 0xC0, 42, "Baseline"}},
        {"after a slice and a PPS",
         {0, 0, 1, 0x65, 1, 2, 0, 0, 1, 0x68, 9, 0, 0, 1, 0x67, 77, 0x40, 31, 0},
         SpsProfile{77, 0x40, 31, "Main"}},
        {"the first of two",
         {0, 0, 1, 0x67, 244, 0, 50, 1, 0, 0, 1, 0x67, 100, 0, 40, 1},
         SpsProfile{244, 0, 50, "High 4:4:4"}},
        {"profile 0 is Other", {0, 0, 1, 0x67, 0, 0, 10, 0}, SpsProfile{0, 0, 10, "Other"}},
        // The SPS begins in the last three bytes: its profile bytes are not all there.
        {"SPS in the last three bytes", {9, 9, 9, 9, 0, 0, 1, 0x67, 100, 0}, std::nullopt},
        // ... while one whose level byte is the buffer's last is whole.
        {"SPS whose level is the last byte",
         {9, 0, 0, 1, 0x67, 100, 0, 40},
         SpsProfile{100, 0, 40, "High"}},
        {"no SPS", {0, 0, 1, 0x65, 1, 2, 3, 4, 5}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_h264_sps_profile(c.stream), c.want) << c.what;
}

TEST(SpsFinder, ProfileNamesAndText) {
    const std::pair<uint8_t, const char*> names[] = {
        {66, "Baseline"}, {77, "Main"},        {88, "Extended"},    {100, "High"},
        {110, "High 10"}, {122, "High 4:2:2"}, {244, "High 4:4:4"}, {0, "Other"},
        {118, "Other"},   {255, "Other"},
    };
    for (const auto& [idc, name] : names) EXPECT_EQ(h264_profile_name(idc), name) << int(idc);
    EXPECT_EQ(sps_text({100, 0, 40, "High"}), "High (avc1.640028)");
    EXPECT_EQ(sps_text({66, 0xC0, 0x2A, "Baseline"}), "Baseline (avc1.42C02A)");
    EXPECT_EQ(sps_text({244, 0x0F, 5, "High 4:4:4"}), "High 4:4:4 (avc1.F40F05)");
}

TEST(FloatPong, Verdicts) {
    struct Case {
        const char* text;
        std::optional<bool> verdict;  // none: the failure below
        const char* failure = "";
    };
    const Case cases[] = {
        {R"({"type":"pong","t":12345.67})", true},
        {R"({"t":12345.67,"type":"pong","extra":1})", true},
        {R"({"type":"pong","t":12345.670000001})", true},  // the ninth decimal
        {R"({"type":"permissions","gamepad":true})", false},
        {R"({"t":12345.67})", false},
        {R"({"type":7,"t":12345.67})", false},
        {R"(["pong"])", false},
        {"not json", false},
        {R"({"type":"pong","t":12345.68})", std::nullopt,
         R"(Float ping regression: expected pong t=12345.67, got Some(12345.68) (raw={"type":"pong","t":12345.68}))"},
        {R"({"type":"pong"})", std::nullopt,
         R"(Float ping regression: expected pong t=12345.67, got None (raw={"type":"pong"}))"},
        {R"({"type":"pong","t":"12345.67"})", std::nullopt,
         R"(Float ping regression: expected pong t=12345.67, got None (raw={"type":"pong","t":"12345.67"}))"},
        {R"({"type":"pong","t":12345})", std::nullopt,
         R"(Float ping regression: expected pong t=12345.67, got Some(12345.0) (raw={"type":"pong","t":12345}))"},
    };
    for (const auto& c : cases) {
        const auto got = verify_float_pong(c.text, 12345.67);
        if (c.verdict) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.verdict) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.failure);
        }
    }
}

TEST(PadMessage, NineteenLittleEndianBytes) {
    gamepads::UniversalGamepadState s;
    s.slot = 1;
    s.device_kind = 2;
    s.target_emulation = 1;
    s.buttons = 0x00012081;
    s.lx = -2;
    s.ly = 0x1234;
    s.rx = -32768;
    s.ry = 32767;
    s.lt = 200;
    s.rt = 150;
    EXPECT_EQ(encode_ws_pad_message(s), (Bytes{4, 1, 2, 1, 0, 0x81, 0x20, 0x01, 0x00, 0xFE, 0xFF,
                                               0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 200, 150}));
    gamepads::UniversalGamepadState release;
    release.target_emulation = gamepads::emulation::release;
    EXPECT_EQ(encode_ws_pad_message(release),
              (Bytes{4, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The samples were worked out apart from the code, in single precision.
TEST(TestTone, BitExact) {
    const auto tone = make_test_tone();
    ASSERT_EQ(tone.size(), 960u);
    const std::pair<int, int16_t> samples[] = {
        {0, 0},       {1, 1198},    {2, 2384},    {3, 3546},    {15, 11969},
        {16, 11994},  {31, 498},    {47, -11999}, {62, -997},   {100, -6528},
        {479, -8406}, {480, -9219}, {957, 11915}, {958, 11997}, {959, 11960},
    };
    for (const auto& [i, v] : samples) EXPECT_EQ(tone[i], v) << "sample " << i;
    int64_t sum = 0, squares = 0;
    for (int16_t v : tone) {
        sum += v;
        squares += int64_t(v) * v;
    }
    EXPECT_EQ(sum, 135623);
    EXPECT_EQ(squares, 69170033721);
}

TEST(LossProbe, DropsTheFifthOfEveryTenDataFragments) {
    std::vector<uint64_t> dropped;
    for (uint64_t count = 1; count <= 100; ++count)
        if (loss_probe_drops(count)) dropped.push_back(count);
    EXPECT_EQ(dropped, (std::vector<uint64_t>{5, 15, 25, 35, 45, 55, 65, 75, 85, 95}));
}

// Ten frames of ten data fragments each (parity groups of five): the probe
// leaves out the fifth fragment of every frame, and every frame still
// completes through parity alone.
TEST(LossProbe, FramesOfDroppedFragmentsCompleteThroughParity) {
    LossProbeFeed feed;
    const auto now = protocol::FrameAssembler::TimePoint{} + std::chrono::seconds(100);
    for (uint32_t id = 1; id <= 10; ++id) {
        protocol::EncodedVideoFrame frame;
        frame.frame_id = id;
        frame.width = 960;
        frame.height = 540;
        frame.is_keyframe = id == 1;
        frame.timestamp_us = 1'000'000 + id;
        frame.data.resize(10 * protocol::kMaxFragmentData);
        for (std::size_t i = 0; i < frame.data.size(); ++i)
            frame.data[i] = static_cast<uint8_t>(i * 7 + id);
        auto fragments = protocol::fragment_video_frame(frame, 5);
        ASSERT_TRUE(fragments);
        for (const auto& f : *fragments) {
            protocol::DecodedPacket p;
            p.kind = f.kind;
            p.timestamp_us = frame.timestamp_us;
            p.payload = f.payload;
            feed.on_packet(p, 2'000'000, now);
        }
    }
    EXPECT_EQ(feed.data_fragments, 100u);
    EXPECT_EQ(feed.dropped, 10u);
    EXPECT_EQ(feed.frames, 10u);
    EXPECT_EQ(feed.report().repaired, 10u);
    EXPECT_EQ(feed.report().frames, 10u);
}

TEST(LossProbe, RoundTripFromThePongsEchoedStamp) {
    struct Case {
        uint64_t stamp, now;
        float rtt;
    };
    for (const Case c : {Case{1'000'000, 1'000'250, 0.25f}, Case{1'000'000, 1'000'000, 0.0f},
                         Case{2'000'000, 1'000'000, 0.0f}}) {
        LossProbeFeed feed;
        protocol::DecodedPacket pong;
        pong.kind = 8;
        pong.timestamp_us = c.stamp;
        pong.payload = {'P'};
        feed.on_packet(pong, c.now, protocol::FrameAssembler::TimePoint{});
        EXPECT_FLOAT_EQ(feed.rtt_ms, c.rtt) << c.stamp << " " << c.now;
        EXPECT_EQ(feed.data_fragments, 0u);
    }
}

TEST(OutputForms, NumbersListsAndOptions) {
    EXPECT_EQ(ms2(7.825), "7.83");
    EXPECT_EQ(ms2(0), "0.00");
    EXPECT_EQ(ms2(15.999), "16.00");
    EXPECT_EQ(average_ms({}), 0.0f);
    EXPECT_FLOAT_EQ(average_ms({1.0f, 2.0f, 6.0f}), 3.0f);
    EXPECT_EQ(slot_list_text({}), "[]");
    EXPECT_EQ(slot_list_text({{0, "Xbox 360 Virtual"}, {1, "DualShock 4 Virtual"}}),
              R"([(0, "Xbox 360 Virtual"), (1, "DualShock 4 Virtual")])");
    EXPECT_EQ(hex4(0x54C), "054C");
    EXPECT_EQ(hex_upper(0x2081), "2081");
    EXPECT_EQ(hex_upper(0), "0");
    EXPECT_EQ(option_text(uint8_t(75)), "Some(75)");
    EXPECT_EQ(option_text(std::nullopt), "None");
}

TEST(SelftestPin, SixDecimalDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string pin = random_selftest_pin();
        ASSERT_EQ(pin.size(), 6u) << pin;
        for (char c : pin) ASSERT_TRUE(c >= '0' && c <= '9') << pin;
        seen.insert(pin);
    }
    EXPECT_GT(seen.size(), 40u);  // drawn, not fixed
}

}  // namespace
}  // namespace vh::selftest
