// The viewer's queue and render rules as plain functions: the 30 ms cap, the trim
// back to 20 ms with its crossfade, mute and volume, and the fade on underrun.
#include <gtest/gtest.h>

#include <numeric>

#include "media/audio_adpcm.hpp"
#include "media/audio_player.hpp"
#include "media/audio_test_signals.hpp"

namespace vh::audio {
namespace {

std::vector<int16_t> ramp(size_t count, int16_t first) {
    std::vector<int16_t> out(count);
    std::iota(out.begin(), out.end(), first);
    return out;
}

std::vector<int16_t> as_vector(const std::deque<int16_t>& queue) {
    return {queue.begin(), queue.end()};
}

// What the front of the queue must hold after a trim: the saved head blended into
// the new head over `frames` frames.
void expect_crossfade(const std::vector<int16_t>& saved, const std::vector<int16_t>& unblended,
                      const std::deque<int16_t>& queue, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < 2; ++c) {
            const size_t at = static_cast<size_t>(2 * i + c);
            EXPECT_EQ(queue[at], (saved[at] * (frames - i) + unblended[at] * i) / frames) << at;
        }
    }
    for (size_t at = static_cast<size_t>(2 * frames); at < queue.size(); ++at) {
        ASSERT_EQ(queue[at], unblended[at]) << at;
    }
}

TEST(PlayerQueue, FourPacketsFillToThirtyThenTrimToTwentyMilliseconds) {
    std::deque<int16_t> queue;
    std::vector<int16_t> all;
    for (int p = 0; p < 3; ++p) {
        const auto packet = ramp(960, static_cast<int16_t>(p * 1000));
        queue_samples(queue, packet);
        all.insert(all.end(), packet.begin(), packet.end());
    }
    ASSERT_EQ(queue.size(), 2880u);
    EXPECT_EQ(as_vector(queue), all);

    const std::vector<int16_t> saved(all.begin(), all.begin() + 64);
    const auto fourth = ramp(960, -20000);
    queue_samples(queue, fourth);
    ASSERT_EQ(queue.size(), 1920u);
    // The oldest 1920 samples went; the newest packet follows the third.
    std::vector<int16_t> unblended(all.begin() + 1920, all.end());
    unblended.insert(unblended.end(), fourth.begin(), fourth.end());
    expect_crossfade(saved, unblended, queue, 32);
}

TEST(PlayerQueue, OversizedPacketReplacesTheQueueWithItsNewestSamples) {
    const auto big = ramp(3000, 100);
    std::deque<int16_t> empty;
    queue_samples(empty, big);
    EXPECT_EQ(as_vector(empty), std::vector<int16_t>(big.end() - 2880, big.end()));

    std::deque<int16_t> busy(100, 7000);
    queue_samples(busy, big);
    ASSERT_EQ(busy.size(), 2880u);
    expect_crossfade(std::vector<int16_t>(64, 7000),
                     std::vector<int16_t>(big.end() - 2880, big.end()), busy, 32);
}

TEST(PlayerQueue, TrimTargetsAndShortCrossfades) {
    struct Case {
        size_t queued;
        size_t pushed;
        size_t expected;
    };
    for (const Case c : {Case{2800, 200, 1920}, Case{2000, 880, 2880}, Case{2000, 2000, 2000},
                         Case{2, 2879, 2880}, Case{0, 2880, 2880}}) {
        std::deque<int16_t> queue(c.queued, 1);
        queue_samples(queue, std::vector<int16_t>(c.pushed, 3));
        EXPECT_EQ(queue.size(), c.expected) << c.queued << " + " << c.pushed;
    }
    // One saved frame is too short to blend: the new samples stay as they are.
    std::deque<int16_t> queue(2, 9000);
    queue_samples(queue, std::vector<int16_t>(2880, 3));
    EXPECT_EQ(as_vector(queue), std::vector<int16_t>(2880, 3));
}

TEST(PlayerQueue, PushDecodesPacketsAndIgnoresShortOnes) {
    AudioPlayer player;
    player.push_adpcm_packet(std::vector<uint8_t>(7, 0));
    EXPECT_TRUE(player.queue.empty());
    ImaAdpcmStereoEncoder encoder;
    const auto packet = encoder.encode_packet(testing::stereo_tone(700, 9000, 480));
    player.push_adpcm_packet(packet);
    EXPECT_EQ(as_vector(player.queue), decode_ima_adpcm_stereo(packet));
}

TEST(PlayerRender, VolumeAndMute) {
    struct Case {
        int16_t sample;
        bool muted;
        uint8_t volume;
        int16_t expected;
    };
    for (const Case c :
         {Case{-3, false, 50, -1}, Case{3, false, 50, 1}, Case{-3, false, 100, -3},
          Case{-32768, false, 255, -32768}, Case{12345, false, 0, 0}, Case{12345, true, 100, 0},
          Case{-32768, false, 99, -32440}, Case{1000, false, 33, 330}}) {
        EXPECT_EQ(apply_volume(c.sample, c.muted, c.volume), c.expected)
            << c.sample << " muted " << c.muted << " at " << int{c.volume};
    }
}

TEST(PlayerRender, WritesWhatFitsAndRemembersTheLastFrame) {
    std::deque<int16_t> queue;
    const auto samples = ramp(2000, 1);  // 1000 frames
    queue.assign(samples.begin(), samples.end());
    StereoFrame last;
    std::vector<int16_t> out;

    render_from_queue(queue, 239, false, 100, last, out);  // under 5 ms of room: wait
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(queue.size(), 2000u);

    render_from_queue(queue, 300, false, 100, last, out);
    EXPECT_EQ(out, std::vector<int16_t>(samples.begin(), samples.begin() + 600));
    EXPECT_EQ(last, (StereoFrame{599, 600}));

    render_from_queue(queue, 5000, true, 100, last, out);  // muted: zeros, queue still drains
    EXPECT_EQ(out, std::vector<int16_t>(1400, 0));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(last, StereoFrame{});
}

TEST(PlayerRender, RunningDryAfterSoundFadesOutOnce) {
    std::deque<int16_t> queue = {1000, -3200, 20000, -32000};
    StereoFrame last;
    std::vector<int16_t> out;
    render_from_queue(queue, 480, false, 100, last, out);
    ASSERT_EQ(last, (StereoFrame{20000, -32000}));

    render_from_queue(queue, 480, false, 100, last, out);
    ASSERT_EQ(out.size(), 64u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(out[2 * i], 20000 * (31 - i) / 32);
        EXPECT_EQ(out[2 * i + 1], -32000 * (31 - i) / 32);
    }
    EXPECT_EQ(out[62], 0);
    EXPECT_EQ(last, StereoFrame{});

    render_from_queue(queue, 480, false, 100, last, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vh::audio
