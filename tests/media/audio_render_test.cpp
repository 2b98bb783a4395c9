// The viewer's player end to end on a real PulseAudio null sink: packets pushed
// into the player come out of the device (heard on its monitor) at the right pitch,
// at half level at volume 50, and as silence when muted.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "media/audio_adpcm.hpp"
#include "media/audio_render.hpp"
#include "media/audio_test_pulse_server.hpp"
#include "media/audio_test_signals.hpp"
#include "platform/audio_pulse.hpp"

namespace vh::audio {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Feeds 10 ms tone packets to the player at the pace a host sends them, while
// recording the device's monitor; returns what the monitor heard.
std::vector<int16_t> play_and_listen(AudioPlayer& player, platform::PulseStream& monitor,
                                     milliseconds duration, size_t& frame_clock,
                                     ImaAdpcmStereoEncoder& encoder) {
    std::vector<int16_t> heard;
    const auto start = Clock::now();
    auto next_packet = start;
    while (Clock::now() - start < duration) {
        if (Clock::now() >= next_packet) {
            player.push_adpcm_packet(encoder.encode_packet(
                testing::stereo_tone(800, 8000, kFramesPerPacket, frame_clock)));
            frame_clock += kFramesPerPacket;
            next_packet += milliseconds(10);
        }
        std::vector<int16_t> fragment;
        for (;;) {
            auto read = platform::read_pulse_loopback(monitor, fragment);
            if (!read || *read == 0) break;
        }
        heard.insert(heard.end(), fragment.begin(), fragment.end());
        std::this_thread::sleep_for(milliseconds(1));
    }
    return heard;
}

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.error();
        ASSERT_TRUE(listen());
        render = start_audio_render(controls, player);
        ASSERT_TRUE(*render) << render->error();
    }
    void TearDown() override {
        controls->stop = true;
        if (render && *render) (*render)->join();
    }

    bool listen() {
        auto opened = platform::open_pulse_loopback();
        if (!opened) return false;
        monitor = std::move(opened).value();
        return true;
    }

    // Plays for `duration` and returns the second half of what the monitor heard
    // (left channel), well clear of any switch-over.
    std::vector<int16_t> phase(milliseconds duration) {
        const auto heard = play_and_listen(*player, *monitor, duration, frame_clock, encoder);
        const auto mono = testing::left_channel(heard);
        return std::vector<int16_t>(mono.begin() + static_cast<std::ptrdiff_t>(mono.size() / 2),
                                    mono.end());
    }

    // A null sink that was idle finishes its current (long) block before it takes up
    // the small latency a new stream asks for, which can take up to two seconds.
    bool heard_within(std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (testing::rms(phase(milliseconds(200))) > 1000) return true;
        }
        return false;
    }

    testing::PrivatePulseServer server;
    testing::ScopedPulseServer env{server.address()};
    platform::PulseStreamPtr monitor;
    std::shared_ptr<AudioRenderControls> controls = std::make_shared<AudioRenderControls>();
    std::shared_ptr<AudioPlayer> player = std::make_shared<AudioPlayer>();
    std::optional<Result<std::thread>> render;
    ImaAdpcmStereoEncoder encoder;
    size_t frame_clock = 0;
};

TEST_F(RenderTest, PlaysThroughTheDefaultDeviceWithVolumeAndMute) {
    ASSERT_TRUE(heard_within(std::chrono::seconds(6)));
    const auto full = phase(milliseconds(800));
    controls->volume_percent = 50;
    const auto half = phase(milliseconds(800));
    controls->muted = true;
    const auto muted = phase(milliseconds(800));

    ASSERT_GT(full.size(), 9600u) << "the monitor heard almost nothing";
    EXPECT_NEAR(testing::strongest_frequency(full, 400, 1600, 5), 800, 10);
    const double full_rms = testing::rms(full);
    EXPECT_GT(full_rms, 0.6 * 8000 / std::sqrt(2.0));
    EXPECT_LT(full_rms, 1.1 * 8000 / std::sqrt(2.0));
    const double ratio = testing::rms(half) / full_rms;
    EXPECT_GT(ratio, 0.35);
    EXPECT_LT(ratio, 0.65);
    EXPECT_LT(testing::rms(muted), 20);
    EXPECT_GT(muted.size(), 9600u);
}

TEST_F(RenderTest, DeviceBufferOutlastsTheRenderPeriod) {
    auto stream = platform::open_pulse_playback();
    ASSERT_TRUE(stream) << stream.error();
    // The loop tops the buffer up only once 5 ms of it are free and looks every 4 ms:
    // the sound still buffered at the top-up point must last until the next look,
    // with 2 ms for a thread that wakes late, or the device runs dry between looks
    // even when the queue is full.
    const size_t period_frames = kRenderPeriod.count() * kSampleRate / 1000;
    const size_t slack_frames = 2 * kSampleRate / 1000;
    EXPECT_GE(platform::pulse_playback_buffer_frames(**stream),
              kRenderMinFreeFrames + period_frames + slack_frames);
}

TEST_F(RenderTest, ResumesAfterTheSoundServerRestarts) {
    ASSERT_TRUE(heard_within(std::chrono::seconds(6)));
    monitor.reset();
    server.kill_now();
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(listen());
    // Same render thread: it meets the dead server, backs off and reopens.
    EXPECT_TRUE(heard_within(std::chrono::seconds(10)));
}

TEST_F(RenderTest, ResumesWhenTheDefaultDeviceIsUnplugged) {
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=vh_other"}));
    ASSERT_TRUE(heard_within(std::chrono::seconds(6)));
    monitor.reset();
    // Module 0 is the server script's first sink, the default one.
    ASSERT_TRUE(server.pactl({"unload-module", "0"}));
    ASSERT_TRUE(listen());  // the monitor of the new default, vh_other
    EXPECT_TRUE(heard_within(std::chrono::seconds(8)));
}

}  // namespace
}  // namespace vh::audio
