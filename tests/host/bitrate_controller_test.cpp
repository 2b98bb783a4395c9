// The automatic bitrate controller on a simulated clock: loss bursts, slow
// encodes and quiet stretches placed at exact milliseconds, checked at the
// boundaries of the 2 s, 3 s and 6 s rules.
#include <gtest/gtest.h>

#include <vector>

#include "host/bitrate_controller.hpp"

namespace vh::host {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint64_t kFastUs = 2000;   // well under 0.65 of a 60 fps budget
constexpr uint64_t kSlowUs = 20000;  // over 0.84 of it

class ControllerTest : public ::testing::Test {
  protected:
    SteadyTime at(milliseconds ms) const { return t0 + ms; }

    // One frame at `ms` after the start.
    std::optional<uint32_t> frame(milliseconds ms, uint32_t loss, uint64_t encode_us = kFastUs,
                                  uint32_t fps = 60) {
        return c.on_frame(loss, encode_us, fps, at(ms));
    }

    SteadyTime t0 = SteadyTime{} + std::chrono::hours(5);
    BitrateController c = BitrateController::start(25000, t0);
};

TEST(BitrateBounds, CeilingAndFloorFromTheConfiguredBitrate) {
    struct Case {
        uint32_t configured, ceiling, floor;
    };
    for (const Case k : {Case{25000, 25000, 6000},
                         {1000, 2000, 2000},
                         {2000, 2000, 2000},
                         {4000, 4000, 4000},
                         {6000, 6000, 6000},
                         {8000, 8000, 6000},
                         {100000, 100000, 6000},
                         {250000, 100000, 6000}}) {
        const auto c = BitrateController::start(k.configured, SteadyTime{} + seconds(100));
        EXPECT_EQ(c.ceiling_kbps, k.ceiling) << k.configured;
        EXPECT_EQ(c.floor_kbps, k.floor) << k.configured;
        EXPECT_EQ(c.current_kbps, k.ceiling) << "starts at the ceiling: " << k.configured;
    }
}

TEST(BitrateBounds, H264MeanBitrateIsTheEncodersRange) {
    EXPECT_EQ(h264_mean_bitrate_kbps(0), 1000u);
    EXPECT_EQ(h264_mean_bitrate_kbps(6553), 6553u);
    EXPECT_EQ(h264_mean_bitrate_kbps(500000), 120000u);
}

TEST_F(ControllerTest, LossBurstsStepDownByAFifthToTheFloorTwoSecondsApart) {
    // Three loss reports in one frame, every two seconds: the integer steps.
    std::vector<uint32_t> applied;
    for (int k = 0; k < 9; ++k) {
        if (auto b = frame(milliseconds(2000 * k), 3)) applied.push_back(*b);
    }
    EXPECT_EQ(applied, (std::vector<uint32_t>{20000, 16000, 12800, 10240, 8192, 6553, 6000}));
    EXPECT_EQ(c.current_kbps, 6000u);
}

TEST_F(ControllerTest, DecreasesAreAtLeastTwoWholeSecondsApart) {
    ASSERT_EQ(frame(milliseconds(0), 3), 20000u);
    EXPECT_EQ(frame(milliseconds(1000), 3), std::nullopt);
    EXPECT_EQ(frame(milliseconds(1999), 3), std::nullopt) << "1.999 s is not two whole seconds";
    EXPECT_EQ(frame(milliseconds(2000), 3), 16000u);
}

TEST_F(ControllerTest, ThreeReportsWithinThreeSecondsAreNeeded) {
    EXPECT_EQ(frame(milliseconds(0), 1), std::nullopt);
    EXPECT_EQ(frame(milliseconds(10), 1), std::nullopt) << "two reports are not a burst";
    EXPECT_EQ(frame(milliseconds(20), 1), 20000u);
}

TEST_F(ControllerTest, AReportOlderThanThreeSecondsNoLongerCounts) {
    // Exactly three seconds old still counts.
    ASSERT_EQ(frame(milliseconds(0), 1), std::nullopt);
    ASSERT_EQ(frame(milliseconds(2000), 1), std::nullopt);
    EXPECT_EQ(frame(milliseconds(3000), 1), 20000u);

    // Just over three seconds old is dropped first.
    c = BitrateController::start(25000, t0);
    ASSERT_EQ(frame(milliseconds(0), 1), std::nullopt);
    ASSERT_EQ(frame(milliseconds(2000), 1), std::nullopt);
    EXPECT_EQ(frame(milliseconds(3001), 1), std::nullopt);
    EXPECT_EQ(c.loss_instants.size(), 2u);
}

TEST_F(ControllerTest, OneReportCountsAtMostEightTimes) {
    ASSERT_EQ(frame(milliseconds(0), 3), 20000u);
    EXPECT_EQ(frame(milliseconds(100), 1000), std::nullopt);
    EXPECT_EQ(c.loss_instants.size(), 8u);
}

TEST_F(ControllerTest, ConfiguredBelowTheFloorNeverChanges) {
    c = BitrateController::start(1000, t0);
    for (int ms = 0; ms < 60000; ms += 500) {
        EXPECT_EQ(frame(milliseconds(ms), ms < 10000 ? 5 : 0, ms < 20000 ? kSlowUs : kFastUs),
                  std::nullopt)
            << ms;
    }
    EXPECT_EQ(c.current_kbps, 2000u);
}

TEST_F(ControllerTest, EighteenSlowFramesInARowStepDown) {
    for (int k = 1; k <= 17; ++k) {
        EXPECT_EQ(frame(milliseconds(16 * k), 0, kSlowUs), std::nullopt) << "slow frame " << k;
    }
    EXPECT_EQ(frame(milliseconds(16 * 18), 0, kSlowUs), 20000u);
    EXPECT_EQ(c.slow_frames, 0u);
}

TEST_F(ControllerTest, SlowFramesWaitForTheDecreaseSpacing) {
    int ms = 0;
    for (int k = 0; k < 18; ++k) frame(milliseconds(ms += 16), 0, kSlowUs);
    ASSERT_EQ(c.current_kbps, 20000u);
    const int decreased_at = ms;
    // Another run of slow frames within two seconds only counts up.
    while (ms + 16 < decreased_at + 2000) {
        ASSERT_EQ(frame(milliseconds(ms += 16), 0, kSlowUs), std::nullopt) << ms;
    }
    EXPECT_GT(c.slow_frames, 17u);
    EXPECT_EQ(frame(milliseconds(decreased_at + 2000), 0, kSlowUs), 16000u);
}

TEST_F(ControllerTest, AFastFrameBreaksTheSlowRun) {
    // The average must fall under the threshold, which takes several fast frames.
    for (int k = 1; k <= 17; ++k) frame(milliseconds(16 * k), 0, kSlowUs);
    int ms = 16 * 17;
    while (c.slow_frames != 0) frame(milliseconds(ms += 16), 0, 0);
    EXPECT_EQ(frame(milliseconds(ms += 16), 0, kSlowUs), std::nullopt);
    EXPECT_EQ(c.slow_frames, 1u);
}

TEST_F(ControllerTest, SlowMeansOverSixMillisecondsEvenAtHighFrameRates) {
    // At 144 fps 0.84 of the budget is 5.83 ms; the 6 ms floor applies.
    frame(milliseconds(0), 0, 6000, 144);
    EXPECT_EQ(c.slow_frames, 0u) << "6.0 ms is not over 6 ms";
    c = BitrateController::start(25000, t0);
    frame(milliseconds(0), 0, 6100, 144);
    EXPECT_EQ(c.slow_frames, 1u);
}

TEST_F(ControllerTest, EncodeAverageStartsAtTheFirstSampleThenSmooths) {
    frame(milliseconds(0), 0, 10000);
    EXPECT_FLOAT_EQ(c.encode_ema_ms, 10.0f);
    frame(milliseconds(16), 0, 20000);
    EXPECT_FLOAT_EQ(c.encode_ema_ms, 0.2f * 20.0f + 0.8f * 10.0f);
}

TEST_F(ControllerTest, SixQuietSecondsRaiseByTwelvePercentUpToTheCeiling) {
    ASSERT_EQ(frame(milliseconds(0), 3), 20000u);  // trouble at 0
    EXPECT_EQ(frame(milliseconds(5999), 0), std::nullopt);
    EXPECT_EQ(frame(milliseconds(6000), 0), 22400u);
    // An increase counts as trouble: the next one is six seconds later.
    EXPECT_EQ(frame(milliseconds(11999), 0), std::nullopt);
    EXPECT_EQ(frame(milliseconds(12000), 0), 25000u) << "25088 capped at the ceiling";
    EXPECT_EQ(frame(milliseconds(30000), 0), std::nullopt) << "at the ceiling";
}

TEST_F(ControllerTest, RiseFromTheFloorRoundsUp) {
    int ms = 0;
    while (c.current_kbps > 6000) frame(milliseconds(ms += 2000), 3);
    EXPECT_EQ(frame(milliseconds(ms + 6000), 0), 6720u);
}

TEST_F(ControllerTest, LossOrASlowFrameRestartsTheQuietStretch) {
    ASSERT_EQ(frame(milliseconds(0), 3), 20000u);
    frame(milliseconds(3000), 1);  // one report: no decrease, but trouble
    EXPECT_EQ(frame(milliseconds(6000), 0), std::nullopt);
    EXPECT_EQ(frame(milliseconds(9000), 0), 22400u);

    c = BitrateController::start(25000, t0);
    ASSERT_EQ(frame(milliseconds(0), 3), 20000u);
    frame(milliseconds(4000), 0, 15000);  // one slow frame: 15 ms over the 14 ms threshold
    ASSERT_EQ(c.slow_frames, 1u);
    frame(milliseconds(4016), 0, 0);  // average 12 ms: neither slow nor fast enough
    frame(milliseconds(4032), 0, 0);
    EXPECT_EQ(frame(milliseconds(9999), 0, 0), std::nullopt);
    EXPECT_EQ(frame(milliseconds(10000), 0, 0), 22400u);
}

TEST_F(ControllerTest, NoRiseWhileTheEncoderIsNearItsBudget) {
    ASSERT_EQ(frame(milliseconds(0), 3), 20000u);
    // 12 ms at 60 fps: above 0.65 of the budget, below the slow threshold.
    EXPECT_EQ(frame(milliseconds(7000), 0, 12000), std::nullopt);
    EXPECT_EQ(c.slow_frames, 0u);
    EXPECT_EQ(c.current_kbps, 20000u);
}

TEST_F(ControllerTest, ALiveBitrateStartsAgainAtItsCeiling) {
    ASSERT_EQ(frame(milliseconds(0), 3), 20000u);
    frame(milliseconds(100), 2);
    for (int k = 0; k < 5; ++k) frame(milliseconds(200 + k), 0, kSlowUs);
    c.reset_to(40000, at(milliseconds(500)));
    EXPECT_EQ(c.ceiling_kbps, 40000u);
    EXPECT_EQ(c.current_kbps, 40000u);
    EXPECT_EQ(c.floor_kbps, 6000u);
    EXPECT_TRUE(c.loss_instants.empty());
    EXPECT_EQ(c.slow_frames, 0u);
    EXPECT_EQ(c.last_trouble, at(milliseconds(500)));
    // The decrease spacing is kept: no decrease until two seconds after the last.
    EXPECT_EQ(frame(milliseconds(600), 3), std::nullopt);
    EXPECT_EQ(frame(milliseconds(2000), 3), 32000u);
}

}  // namespace
}  // namespace vh::host
