// A real hosting session watched over /ws/stream: a private X display shows
// a known picture, the video thread captures and encodes it, the session
// forwards it, and our own H.264 decoder shows the picture again.

#include <gtest/gtest.h>

#include "host/private_display.hpp"
#include "media/codec_h264_decoder.hpp"
#include "protocol/byte_order.hpp"
#include "protocol/ws_media.hpp"
#include "viewer_fixture.hpp"
// Xlib's macros (None, Bool, Status) come after everything else.
#include <X11/Xlib.h>
#include "host/screen_content.hpp"

namespace vh::web_server::test {
namespace {

using vh::testing::ColouredScreen;

class HostedViewerTest : public ViewerServerTest {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        // Capture, cursor and clipboard follow $DISPLAY.
        env.set("DISPLAY", vh::testing::private_display());
        ViewerServerTest::SetUp();
        config.pin = "4711";
        config.udp_port = 0;  // any free port
        config.enable_internet_tunnel = false;
        config.target_width = 640;
        config.target_height = 360;
        config.bitrate_kbps = 4000;
    }
    void TearDown() override {
        if (engine) engine->stop_hosting();
        ViewerServerTest::TearDown();
    }
    host::HostConfig config;
};

TEST_F(HostedViewerTest, TheScreenArrivesOverTheWebSocketAndDecodes) {
    ColouredScreen green(0x20C040);
    ASSERT_TRUE(green.ok());
    ASSERT_TRUE(engine->start_hosting(config));
    auto viewer = join("/ws/stream?pin=4711");
    ASSERT_TRUE(viewer);

    std::optional<codec::H264StreamDecoder> decoder;
    std::vector<uint8_t> picture;
    std::pair<uint32_t, uint32_t> size{};
    int frames = 0, pictures = 0, sounds = 0;
    while (pictures < 10) {
        const auto m = viewer->read(20s);
        ASSERT_TRUE(m) << "after " << frames << " frames";
        if (m->kind() == protocol::kWsAudioPacket) ++sounds;
        if (m->text || m->kind() != protocol::kWsVideoFrame) continue;
        ASSERT_GE(m->bytes.size(), protocol::kWsVideoHeaderSize);
        const auto* header = reinterpret_cast<const uint8_t*>(m->bytes.data());
        if (frames++ == 0) {
            EXPECT_EQ(header[2], 1) << "the first frame is a keyframe";
        }
        ASSERT_EQ(header[1], protocol::kCodecH264);
        const uint16_t width = protocol::load_u16(header + 3);
        const uint16_t height = protocol::load_u16(header + 5);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 360);
        if (!decoder) {
            auto made = codec::H264StreamDecoder::create(width, height);
            ASSERT_TRUE(made) << made.error();
            decoder.emplace(std::move(*made));
        }
        const std::span<const uint8_t> unit(header + protocol::kWsVideoHeaderSize,
                                            m->bytes.size() - protocol::kWsVideoHeaderSize);
        auto decoded = decoder->decode_annexb_into(unit, picture);
        ASSERT_TRUE(decoded) << decoded.error();
        if (*decoded) {
            size = **decoded;
            ++pictures;
        }
    }
    ASSERT_EQ(size, (std::pair<uint32_t, uint32_t>{640, 360}));
    // Green in BT.601 limited range: Y well above the middle, U and V below it.
    const std::size_t cx = size.first / 2, cy = size.second / 2;
    const uint8_t y = picture[cy * size.first + cx];
    const uint8_t* uv = picture.data() + std::size_t(size.first) * size.second;
    const std::size_t at = (cy / 2) * size.first + (cx / 2) * 2;
    EXPECT_NEAR(y, 123, 25);
    EXPECT_LT(uv[at], 110);
    EXPECT_LT(uv[at + 1], 110);
    EXPECT_GE(engine->telemetry_snapshot().ws_clients, 1u);
    // Sound from the null sink's monitor, as kind 2 messages.
    if (sounds == 0) {
        EXPECT_TRUE(viewer->read_until(
            [](const WsMessage& m) { return !m.text && m.kind() == protocol::kWsAudioPacket; },
            nullptr, 5s));
    }
}

}  // namespace
}  // namespace vh::web_server::test
