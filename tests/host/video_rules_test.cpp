// The video pipeline's small rules: encoded size, frame rate and capture wait,
// parity group size with the fragments it gives, the pauses in a large frame,
// and the pacing decision at its boundaries.
#include <gtest/gtest.h>

#include <vector>

#include "host/video_pacing.hpp"
#include "host/video_rules.hpp"
#include "protocol/video_frame.hpp"

namespace vh::host {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The limits apply to each axis on its own, so the aspect ratio may change. A target width of 1365
// is rounded down to 1364, and a 200 x 150 display is raised to 320 x 240 although that is larger
// than the screen.
TEST(VideoRules, EncodedSizeIsTheSmallerOfDisplayAndTargetAtLeastQvgaAndEven) {
    struct Case {
        uint32_t dw, dh, tw, th;
        EncodedSize expected;
    };
    // Only the first entry names its type: the list's element type is deduced from it, and the
    // other braces then convert to it.
    for (const Case c : {Case{1920, 1080, 100, 100, {320, 240}},
                         {1366, 768, 1920, 1080, {1366, 768}},
                         {1920, 1080, 1365, 1080, {1364, 1080}},
                         {1920, 1080, 1920, 1080, {1920, 1080}},
                         {1920, 1081, 4000, 4000, {1920, 1080}},
                         {3840, 2160, 1280, 721, {1280, 720}},
                         {200, 150, 1920, 1080, {320, 240}},
                         {321, 241, 1920, 1080, {320, 240}},
                         {1920, 1080, 0, 0, {320, 240}}}) {
        EXPECT_EQ(encoded_size(c.dw, c.dh, c.tw, c.th), c.expected)
            << c.dw << "x" << c.dh << " target " << c.tw << "x" << c.th;
    }
}

TEST(VideoRules, FrameRateIntervalAndCaptureWait) {
    struct Case {
        uint32_t target;
        uint32_t fps;
        nanoseconds interval;
        uint32_t timeout_ms;
    };
    // Rates are held between 15 and 144, and intervals are cut to whole nanoseconds: 1000000000 /
    // 144 gives 6944444. The waits in these rows fit half the interval in whole milliseconds with
    // a ceiling of 6, so 120 gives 4 and 60 gives 6 instead of 8.
    for (const Case c : {Case{200, 144, nanoseconds(6944444), 3},
                         {144, 144, nanoseconds(6944444), 3},
                         {120, 120, nanoseconds(8333333), 4},
                         {60, 60, nanoseconds(16666666), 6},
                         {30, 30, nanoseconds(33333333), 6},
                         {15, 15, nanoseconds(66666666), 6},
                         {5, 15, nanoseconds(66666666), 6},
                         {0, 15, nanoseconds(66666666), 6}}) {
        const uint32_t fps = clamp_frame_rate(c.target);
        EXPECT_EQ(fps, c.fps) << c.target;
        EXPECT_EQ(frame_interval(fps), c.interval) << c.target;
        EXPECT_EQ(capture_timeout_ms(frame_interval(fps), false), c.timeout_ms) << c.target;
        EXPECT_EQ(capture_timeout_ms(frame_interval(fps), true), 0u) << "force_capture";
    }
}

TEST(VideoRules, GroupSizeByKeyframeAndRecentLoss) {
    // Times are in microseconds. A keyframe gets groups of 2 whether or not loss was seen; other
    // frames get 3 during a loss period and 4 outside it.
    const uint64_t now = 1'700'000'000'000'000;
    EXPECT_EQ(video_group_size(true, now, 0), 2);
    EXPECT_EQ(video_group_size(true, now, now + 8'000'000), 2);
    EXPECT_EQ(video_group_size(false, now, now + 8'000'000), 3);
    EXPECT_EQ(video_group_size(false, now, now + 1), 3);
    EXPECT_EQ(video_group_size(false, now, now), 4) << "loss assumed only before loss_until_us";
    EXPECT_EQ(video_group_size(false, now, 0), 4);
}

// What the group size rule gives through the fragmenter: (data lengths, parity count).
struct Cut {
    std::vector<size_t> data;
    size_t parity = 0;
};
Cut cut(size_t bytes, bool keyframe, uint64_t loss_until_us) {
    protocol::EncodedVideoFrame frame;
    frame.data.assign(bytes, 0x5a);
    // This serves as the current time for the group size rule, so a loss_until_us of 0 means a
    // quiet link and 9'000'000 one with recent loss.
    frame.timestamp_us = 1'000'000;
    frame.frame_id = 7;
    frame.is_keyframe = keyframe;
    const auto packets = protocol::fragment_video_frame(
        frame, video_group_size(keyframe, frame.timestamp_us, loss_until_us));
    Cut out;
    for (const auto& p : *packets) {
        // The header is taken off to leave the picture bytes alone, which makes the lengths add up
        // to the frame size.
        if (p.kind == 1) out.data.push_back(p.payload.size() - protocol::kDataFragmentHeaderSize);
        if (p.kind == 2) ++out.parity;
    }
    return out;
}

TEST(VideoRules, GroupSizesCutFramesAsTheViewerExpects) {
    // A fragment carries up to 1150 bytes, so 3000 splits into 1150, 1150 and 700. Each group,
    // even one that is not full, has one parity packet: three fragments fit one group of 4 or of
    // 3, while five in groups of 2 need three.
    const Cut quiet = cut(3000, false, 0);
    EXPECT_EQ(quiet.data, (std::vector<size_t>{1150, 1150, 700}));
    EXPECT_EQ(quiet.parity, 1u) << "g 4";
    const Cut lossy = cut(3000, false, 9'000'000);
    EXPECT_EQ(lossy.data.size(), 3u);
    EXPECT_EQ(lossy.parity, 1u) << "g 3";
    const Cut key = cut(5 * 1150, true, 0);
    EXPECT_EQ(key.data.size(), 5u);
    EXPECT_EQ(key.parity, 3u) << "g 2";
}

std::vector<size_t> pauses(size_t packet_count) {
    std::vector<size_t> at;
    for (size_t i = 0; i < packet_count; ++i)
        if (pause_before_packet(i, packet_count)) at.push_back(i);
    return at;
}

TEST(VideoRules, LargeFramesPauseBeforeEveryFourteenthPacket) {
    // Pauses start with the 21st packet, so 20 go out in one run. Packet numbers count from zero,
    // so 28 packets end at number 27 and have no second pause.
    EXPECT_EQ(pauses(20), std::vector<size_t>{});
    EXPECT_EQ(pauses(21), std::vector<size_t>{14});
    EXPECT_EQ(pauses(28), std::vector<size_t>{14});
    EXPECT_EQ(pauses(29), (std::vector<size_t>{14, 28}));
    EXPECT_EQ(pauses(43), (std::vector<size_t>{14, 28, 42}));
}

TEST(VideoRules, AudioCountsAsRecentForHalfASecond) {
    const uint64_t t = 5'000'000'000;
    EXPECT_TRUE(audio_recent(t, t));
    EXPECT_TRUE(audio_recent(t + 499'999, t));
    EXPECT_FALSE(audio_recent(t + 500'000, t));
    // Plain unsigned subtraction would wrap to a huge age here and make the newest sound look old.
    EXPECT_TRUE(audio_recent(t, t + 1000)) << "activity stamped after now counts as now";
    EXPECT_FALSE(audio_recent(t, 0)) << "no sound yet";
}

class PacingTest : public ::testing::Test {
  protected:
    // Fixed time points instead of the real clock make the results exact to the nanosecond. `d` is
    // passed as the previous deadline and `i`, 16666666 ns, as the interval.
    const PaceTime d = PaceTime{} + std::chrono::hours(2);
    const nanoseconds i = frame_interval(60);
};

TEST_F(PacingTest, OnScheduleSleepsAllButTheLastMillisecond) {
    const auto step = plan_pacing(d, i, d + milliseconds(4));
    EXPECT_EQ(step.deadline, d + i);
    EXPECT_TRUE(step.wait);
    // 4 ms of the interval are used up, which leaves 12.666666 ms; the sleep takes 11.666666 of
    // them and the last millisecond is spun.
    EXPECT_EQ(step.sleep, i - milliseconds(4) - milliseconds(1));
}

TEST_F(PacingTest, ShortRemaindersAreOnlySpun) {
    auto step = plan_pacing(d, i, d + i - microseconds(1500));
    EXPECT_TRUE(step.wait);
    EXPECT_EQ(step.sleep, nanoseconds::zero()) << "exactly 1.5 ms left";
    // One nanosecond more than 1.5 ms is enough for a sleep, again a millisecond shorter than the
    // time left: 500001 ns.
    step = plan_pacing(d, i, d + i - microseconds(1500) - nanoseconds(1));
    EXPECT_EQ(step.sleep, microseconds(500) + nanoseconds(1));
}

TEST_F(PacingTest, UpToTwoIntervalsLateKeepsTheSchedule) {
    // The next deadline is already past: no sleep, the spin ends at once.
    const auto step = plan_pacing(d, i, d + 2 * i);
    EXPECT_EQ(step.deadline, d + i);
    EXPECT_EQ(step.sleep, nanoseconds::zero());
}

TEST_F(PacingTest, MoreThanTwoIntervalsLateRestartsFromNow) {
    // One nanosecond beyond the limit the missed slots are dropped. The schedule starts again at
    // `now`, and the frame goes out without a wait instead of being followed by a burst.
    const PaceTime now = d + 2 * i + nanoseconds(1);
    const auto step = plan_pacing(d, i, now);
    EXPECT_EQ(step.deadline, now);
    EXPECT_FALSE(step.wait);
    EXPECT_EQ(step.sleep, nanoseconds::zero());
}

}  // namespace
}  // namespace vh::host
