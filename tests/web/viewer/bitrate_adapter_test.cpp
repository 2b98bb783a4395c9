/*
 * Feeds the bitrate adapter invented instants, so no test here sleeps or reads a clock. Each test
 * gets an adapter from start and then reports lags or written frames to it. A returned number is
 * the new bitrate in kbps; nullopt means no new figure is returned, though the fields may still
 * have moved. Falls and rises share last_change and current_kbps, so the order of the calls and
 * the instants given to them decide the result.
 */
#include "web/bitrate_adapter.hpp"

#include <gtest/gtest.h>

namespace vh::web_server {
namespace {

using namespace std::chrono_literals;
using Instant = BitrateAdapter::Instant;
// An hour past the default value, so a last_change that was never set cannot pass for t0.
const Instant t0 = Instant{} + 1h;

TEST(BitrateAdapterStart, BoundsAndStartingEstimate) {
    struct Case {
        uint32_t configured, reported, ceiling, floor, current;
    };
    // The rows also show that the floor is 5000 or the ceiling, whichever is lower: a ceiling of
    // 4000 gives a floor of 4000, one of 25000 gives 5000.
    const Case cases[] = {
        {1500, 0, 2000, 2000, 2000},         // both bounds at their lowest
        {25000, 40000, 25000, 5000, 25000},  // a report above the ceiling
        {25000, 3000, 25000, 5000, 5000},    // a report below the floor
        {25000, 0, 25000, 5000, 25000},      // no report yet: the configured figure
        {150000, 0, 100000, 5000, 100000},   // the ceiling's own limit
        {4000, 12000, 4000, 4000, 4000},     // floor and ceiling meet
    };
    for (const Case& c : cases) {
        const auto a = BitrateAdapter::start(c.configured, c.reported, t0);
        EXPECT_EQ(a.ceiling_kbps, c.ceiling) << c.configured << "/" << c.reported;
        EXPECT_EQ(a.floor_kbps, c.floor) << c.configured << "/" << c.reported;
        EXPECT_EQ(a.current_kbps, c.current) << c.configured << "/" << c.reported;
        EXPECT_EQ(a.last_change, t0);
        EXPECT_TRUE(a.lag_times.empty());
    }
}

TEST(BitrateAdapterFall, TheSecondLagWithinThreeSecondsLowersByAQuarter) {
    auto a = BitrateAdapter::start(25000, 20000, t0);
    EXPECT_EQ(a.on_video_lag(true, 25000, t0), std::nullopt);  // one lag only records
    EXPECT_EQ(a.on_video_lag(true, 25000, t0 + 2s), 15000u);
    // Lowering empties the record. Had the lag at 2 s been kept, the one at 3 s would pair with it
    // and lower again.
    EXPECT_TRUE(a.lag_times.empty());
    EXPECT_EQ(a.on_video_lag(true, 25000, t0 + 3s), std::nullopt);  // a fresh count
    EXPECT_EQ(a.on_video_lag(true, 25000, t0 + 5s), 11250u);        // 15000 * 3/4
    EXPECT_EQ(a.current_kbps, 11250u);
}

TEST(BitrateAdapterFall, ExactlyThreeSecondsStillCounts) {
    struct Case {
        std::chrono::milliseconds apart;
        std::optional<uint32_t> lowered;
    };
    const Case cases[] = {{3000ms, 15000u}, {3001ms, std::nullopt}, {0ms, 15000u}};
    for (const Case& c : cases) {
        // A new adapter for each row, since a fall changes both the estimate and the recorded
        // lags. In the 0 ms row, two lags at one instant still count as two.
        auto a = BitrateAdapter::start(25000, 20000, t0);
        (void)a.on_video_lag(true, 25000, t0);
        EXPECT_EQ(a.on_video_lag(true, 25000, t0 + c.apart), c.lowered) << c.apart.count();
    }
}

TEST(BitrateAdapterFall, NeverBelowTheFloor) {
    auto a = BitrateAdapter::start(25000, 6000, t0);
    (void)a.on_video_lag(true, 25000, t0);
    EXPECT_EQ(a.on_video_lag(true, 25000, t0 + 1s), 5000u);  // 4500 is under the floor
    (void)a.on_video_lag(true, 25000, t0 + 2s);
    EXPECT_EQ(a.on_video_lag(true, 25000, t0 + 3s), std::nullopt);  // at the floor already
    EXPECT_EQ(a.current_kbps, 5000u);
}

TEST(BitrateAdapterRise, FifteenPercentAfterSixWholeSecondsUpToTheCeiling) {
    struct Case {
        uint32_t from;
        std::chrono::milliseconds after;
        std::optional<uint32_t> raised;
    };
    const Case cases[] = {
        {10000, 6000ms, 11500u},       {10000, 5999ms, std::nullopt},  // 5 whole seconds
        {10000, 5900ms, std::nullopt}, {10000, 60000ms, 11500u},  // one step however long the wait
        {24000, 6000ms, 25000u},                                  // 27600 is above the ceiling
        {10001, 6000ms, 11502u},  // (10001 * 115 + 99) / 100 rounds up
    };
    for (const Case& c : cases) {
        auto a = BitrateAdapter::start(25000, c.from, t0);
        EXPECT_EQ(a.on_frame_written(true, 25000, t0 + c.after), c.raised) << c.from;
        EXPECT_EQ(a.current_kbps, c.raised.value_or(c.from)) << c.from;
        // Only a rise moves the clock. A refused one leaves it at t0, so the wait goes on adding
        // up.
        EXPECT_EQ(a.last_change, c.raised ? t0 + c.after : t0) << c.from;
    }
}

TEST(BitrateAdapterRise, AtTheCeilingTheClockRestarts) {
    auto a = BitrateAdapter::start(25000, 25000, t0);
    EXPECT_EQ(a.on_frame_written(true, 25000, t0 + 10s), std::nullopt);
    EXPECT_EQ(a.last_change, t0 + 10s);
    // The host lowers its configured bitrate: the estimate follows at once.
    EXPECT_EQ(a.on_frame_written(true, 8000, t0 + 11s), std::nullopt);
    // The cut from 25000 to 8000 comes 1 s after the clock restarted and still returns nullopt, so
    // it shows only in the fields.
    EXPECT_EQ(a.current_kbps, 8000u);
    EXPECT_EQ(a.ceiling_kbps, 8000u);
}

TEST(BitrateAdapterRise, ALagPutsTheNextRiseSixSecondsAway) {
    auto a = BitrateAdapter::start(25000, 10000, t0);
    (void)a.on_video_lag(true, 25000, t0 + 5s);
    // One lag does not lower the estimate but restarts the wait: 10 s after the start is only 5 s
    // after the lag.
    EXPECT_EQ(a.on_frame_written(true, 25000, t0 + 10s), std::nullopt);
    EXPECT_EQ(a.on_frame_written(true, 25000, t0 + 11s), 11500u);
}

TEST(BitrateAdapter, WithoutAutoBitrateNothingMoves) {
    auto a = BitrateAdapter::start(25000, 20000, t0);
    // With the flag on, these two lags would lower 20000 to 15000.
    EXPECT_EQ(a.on_video_lag(false, 25000, t0), std::nullopt);
    EXPECT_EQ(a.on_video_lag(false, 25000, t0 + 1s), std::nullopt);
    EXPECT_EQ(a.on_frame_written(false, 25000, t0 + 30s), std::nullopt);
    EXPECT_EQ(a.current_kbps, 20000u);
    EXPECT_EQ(a.last_change, t0);
    EXPECT_TRUE(a.lag_times.empty());
}

}  // namespace
}  // namespace vh::web_server
