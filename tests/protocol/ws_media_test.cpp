#include "protocol/ws_media.hpp"

#include <gtest/gtest.h>

namespace vh::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(WsMediaHostWriter, VideoFrameHeaderLayout) {
    EncodedVideoFrame f;
    f.codec = 2;
    f.is_keyframe = true;
    f.width = 0x0102;
    f.height = 0x0304;
    f.frame_id = 0x05060708;
    f.timestamp_us = 0x090a0b0c0d0e0f10ull;
    f.data = {0xaa, 0xbb};
    const Bytes expected = {1,    2,    1,    0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05,
                            0x10, 0x0f, 0x0e, 0x0d, 0x0c, 0x0b, 0x0a, 0x09, 0xaa, 0xbb};
    EXPECT_EQ(write_ws_video_frame(f), expected);
    f.is_keyframe = false;
    EXPECT_EQ(write_ws_video_frame(f)[2], 0);
}

TEST(WsMediaViewerReader, VideoNeedsAtLeastOneDataByte) {
    EncodedVideoFrame f;
    f.frame_id = 9;
    f.width = 640;
    f.height = 480;
    f.timestamp_us = 77;
    const Bytes nineteen = write_ws_video_frame(f);
    ASSERT_EQ(nineteen.size(), 19u);
    EXPECT_FALSE(read_ws_host_message(nineteen, false));

    f.data = {0x42};
    const Bytes twenty = write_ws_video_frame(f);
    auto m = read_ws_host_message(twenty, false);
    ASSERT_TRUE(m);
    const auto& frame = std::get<WsVideoFrameMessage>(*m).frame;
    EXPECT_EQ(frame.data, Bytes{0x42});
    EXPECT_EQ(frame.frame_id, 9u);
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    EXPECT_EQ(frame.timestamp_us, 77u);
    EXPECT_FALSE(frame.is_keyframe);
    EXPECT_FALSE(read_ws_host_message(twenty, true));  // the UDP path carries video
}

TEST(WsMediaViewerReader, LengthRulesPerType) {
    struct Case {
        Bytes message;
        bool udp_running;
        bool accepted;
    };
    const Case cases[] = {
        {{}, false, false},
        {{2, 1, 2, 3, 4, 5, 6, 7}, false, false},  // audio needs 9 bytes
        {{2, 1, 2, 3, 4, 5, 6, 7, 8}, false, true},
        {{2, 1, 2, 3, 4, 5, 6, 7, 8}, true, false},  // ignored while UDP media runs
        {{3, 0, 200}, false, false},                 // rumble needs 4 bytes
        {{3, 0, 200, 100}, true, true},
        {{3, 0, 200, 100, 9, 9}, false, true},
        {Bytes(9, 5), false, false},  // cursor needs 10 bytes
        {Bytes(10, 5), false, true},
        {{4, 1, 2, 3}, false, false},  // type 4 is viewer-to-host only
        {{6, 0, 0, 0}, false, false},
        {{200}, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_ws_host_message(c.message, c.udp_running).has_value(), c.accepted)
            << int(c.message.empty() ? -1 : c.message[0]) << " size " << c.message.size();

    auto rumble = read_ws_host_message(write_ws_rumble(1, 200, 100), false);
    ASSERT_TRUE(rumble);
    const auto& r = std::get<WsRumbleMessage>(*rumble);
    EXPECT_EQ(r.pad_index, 1);
    EXPECT_EQ(r.large_motor, 200);
    EXPECT_EQ(r.small_motor, 100);

    const Bytes audio_packet = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes audio_message = write_ws_audio_packet(audio_packet);  // the view points into it
    auto audio = read_ws_host_message(audio_message, false);
    ASSERT_TRUE(audio);
    const auto view = std::get<WsAudioMessage>(*audio).audio_packet;
    EXPECT_EQ(Bytes(view.begin(), view.end()), audio_packet);
}

TEST(WsMediaHostReader, PadStateNeedsNineteenBytes) {
    std::array<std::uint8_t, 18> record{};
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = std::uint8_t(i + 1);
    const auto message = write_ws_pad_state(record);
    EXPECT_FALSE(read_ws_viewer_message(std::span(message).first(18)));
    auto m = read_ws_viewer_message(message);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<WsPadStateMessage>(*m).record, record);

    Bytes longer(message.begin(), message.end());
    longer.push_back(0xee);
    m = read_ws_viewer_message(longer);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<WsPadStateMessage>(*m).record, record);
}

TEST(WsMediaHostReader, EchoComesBackAsTypeFour) {
    auto one = read_ws_viewer_message(write_ws_echo_request({}));
    ASSERT_TRUE(one);
    EXPECT_EQ(std::get<WsEchoRequestMessage>(*one).reply, Bytes{4});

    const Bytes payload = {9, 8, 7, 0, 255};
    auto echoed = read_ws_viewer_message(write_ws_echo_request(payload));
    ASSERT_TRUE(echoed);
    Bytes want = {4};
    want.insert(want.end(), payload.begin(), payload.end());
    EXPECT_EQ(std::get<WsEchoRequestMessage>(*echoed).reply, want);
}

TEST(WsMediaHostReader, InputEventsKeyframeRequestsAndIgnoredTypes) {
    auto input = read_ws_viewer_message(write_ws_input_event(MouseButton{1, true}));
    ASSERT_TRUE(input);
    EXPECT_EQ(std::get<WsInputEventMessage>(*input).event, (MouseKbEvent{MouseButton{1, true}}));

    const std::string bad = "\x05{\"MouseButton\":{\"button\":1}}";
    EXPECT_FALSE(read_ws_viewer_message(
        std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size())));

    auto keyframe = read_ws_viewer_message(Bytes{9, 1, 2, 3});
    ASSERT_TRUE(keyframe);
    EXPECT_TRUE(std::holds_alternative<WsKeyframeRequestMessage>(*keyframe));
    EXPECT_EQ(write_ws_keyframe_request()[0], 9);

    for (Bytes ignored : {Bytes{}, Bytes{1, 0, 0, 0}, Bytes{2}, Bytes{3, 1, 2, 3}, Bytes{6},
                          Bytes{8, 1}, Bytes{10}, Bytes{255}})
        EXPECT_FALSE(read_ws_viewer_message(ignored));
}

}  // namespace
}  // namespace vh::protocol
