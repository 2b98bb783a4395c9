// The capture loop's packet rules on a simulated clock: trimming, silence
// suppression, the quiet-device flush and the once-a-second keep-alive.
#include <gtest/gtest.h>

#include <algorithm>

#include "media/audio_capture_packetizer.hpp"
#include "media/audio_test_signals.hpp"

namespace vh::audio {
namespace {

using Clock = CapturePacketizer::Clock;
using std::chrono::milliseconds;

struct Sent {
    Clock::time_point at;
    std::vector<uint8_t> packet;
    bool silent() const {
        const auto samples = decode_ima_adpcm_stereo(packet);
        // Zeros come back as small wobbles around zero (each code's step >> 3 bias)
        // that fade as the step index falls.
        return samples.size() >= 2 && samples[0] == 0 && samples[1] == 0 &&
               testing::rms(samples) < 200;
    }
};

class PacketizerTest : public ::testing::Test {
  protected:
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    Clock::time_point now = start;
    std::vector<Sent> sent;
    AudioSink sink = [this](std::vector<uint8_t> p) { sent.push_back({now, std::move(p)}); };
    CapturePacketizer state{start};

    // One poll that finds `samples`, 4 ms after the previous poll.
    void data_poll(std::span<const int16_t> samples) {
        now += milliseconds(4);
        state.on_captured(samples, now, sink);
        state.on_data_poll();
        state.keep_alive(now, sink);
    }
    void empty_poll() {
        now += milliseconds(4);
        state.on_empty_poll(now, sink);
        state.keep_alive(now, sink);
    }
};

TEST_F(PacketizerTest, NothingPlayingSendsOneSilencePacketPerSecond) {
    const std::vector<int16_t> zeros(kSamplesPerPacket, 0);
    // A device that delivers zeros every 12 ms for 3.5 s, with empty polls between.
    while (now - start < milliseconds(3500)) {
        data_poll(zeros);
        empty_poll();
        empty_poll();
    }
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].packet.size(), kPacketBytes);
        EXPECT_TRUE(sent[i].silent());
        EXPECT_GE(sent[i].at - start, milliseconds(1000) * static_cast<int>(i + 1));
        EXPECT_LT(sent[i].at - start,
                  milliseconds(1000) * static_cast<int>(i + 1) + milliseconds(13));
    }
}

TEST_F(PacketizerTest, SoundStoppingMidPacketIsFlushedThenClosedWithSilence) {
    const auto tone = testing::stereo_tone(1000, 10000, 720);  // 15 ms
    data_poll(tone);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(state.pending().size(), 480u);

    for (int i = 0; i < 4; ++i) empty_poll();
    EXPECT_EQ(sent.size(), 1u);  // four quiet polls are not yet a pause
    empty_poll();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(state.pending().empty());

    const auto padded = decode_ima_adpcm_stereo(sent[1].packet);
    ASSERT_EQ(padded.size(), kSamplesPerPacket);
    EXPECT_EQ(padded[0], tone[960]);
    EXPECT_EQ(padded[1], tone[961]);
    EXPECT_FALSE(sent[1].silent());
    EXPECT_TRUE(sent[2].silent());

    for (int i = 0; i < 100; ++i) empty_poll();  // 400 ms more of nothing
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(PacketizerTest, SilentRemainderAfterSilenceIsNotFlushed) {
    // Zeros in blocks that are not a whole packet long, with pauses between them.
    const std::vector<int16_t> zeros(1500, 0);
    for (int block = 0; block < 20; ++block) {
        data_poll(zeros);
        for (int i = 0; i < 6; ++i) empty_poll();
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_LT(now - start, milliseconds(1000));
}

TEST_F(PacketizerTest, FirstSilentChunkAfterSoundIsSentTheRestDropped) {
    const auto tone = testing::stereo_tone(1000, 10000, kFramesPerPacket);
    const std::vector<int16_t> zeros(kSamplesPerPacket, 0);
    data_poll(zeros);  // silence before any sound: dropped
    data_poll(tone);
    data_poll(zeros);  // ends the sound
    data_poll(zeros);
    data_poll(zeros);
    data_poll(tone);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[0].silent());
    EXPECT_TRUE(sent[1].silent());
    EXPECT_FALSE(sent[2].silent());
}

TEST_F(PacketizerTest, LongBacklogKeepsOnlyTheNewestTwentyMilliseconds) {
    struct Case {
        size_t samples;
        size_t first_kept;  // index of the first input sample that survives
    };
    for (const Case c : {Case{4800, 2880}, Case{3841, 1920}, Case{3840, 0}}) {
        std::vector<int16_t> input(c.samples);
        for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>(i % 2000 + 1);
        sent.clear();
        CapturePacketizer fresh(now);
        fresh.on_captured(input, now, sink);
        const size_t kept = c.samples - c.first_kept;
        ASSERT_EQ(sent.size(), kept / kSamplesPerPacket) << c.samples;
        EXPECT_EQ(fresh.pending().size(), kept % kSamplesPerPacket) << c.samples;
        const auto first = decode_ima_adpcm_stereo(sent.front().packet);
        EXPECT_EQ(first[0], input[c.first_kept]) << c.samples;
        EXPECT_EQ(first[1], input[c.first_kept + 1]) << c.samples;
    }
}

TEST_F(PacketizerTest, SteadySoundNeedsNoKeepAlive) {
    for (size_t p = 0; p < 250; ++p) {  // 2.5 s of tone in 10 ms buffers
        data_poll(testing::stereo_tone(440, 8000, kFramesPerPacket, p * kFramesPerPacket));
        now += milliseconds(6);
    }
    EXPECT_EQ(sent.size(), 250u);
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const Sent& s) { return s.silent(); }));
}

}  // namespace
}  // namespace vh::audio
