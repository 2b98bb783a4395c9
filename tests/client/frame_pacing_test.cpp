// The pacing queue between decoder and window, and its buffer pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "client/frame_pacing.hpp"

namespace vh::client {
namespace {

// The id travels in timestamp_us, which lets a test tell which picture came out of the queue. The
// four bytes are one BGRA pixel, while capacity is set separately because the pool judges a buffer
// by it.
DecodedFrame picture(uint32_t id, size_t capacity = 64) {
    DecodedFrame f;
    std::vector<uint8_t> data;
    // Reserving before resizing fixes the allocation first; moving the vector into the frame then
    // carries that capacity along with a length of only 4.
    data.reserve(capacity);
    data.resize(4);
    f.pixels = BgraPixels{std::move(data)};
    f.width = 1;
    f.height = 1;
    f.timestamp_us = id;
    return f;
}

// Ids run from 1, the oldest, to count, the newest. Keep count at 3 or less, or the pushes
// themselves already drop pictures.
FramePacingQueue queue_of(uint32_t count) {
    FramePacingQueue q;
    for (uint32_t i = 1; i <= count; ++i) q.push_frame(picture(i));
    return q;
}

TEST(FramePacing, PushKeepsAtMostThreeAndCountsTheDropped) {
    FramePacingQueue q = queue_of(3);
    q.push_frame(picture(4));
    EXPECT_EQ(q.queued(), 3u);
    EXPECT_EQ(q.dropped(), 1u);
    EXPECT_EQ(q.pooled(), 1u);  // the dropped picture's buffer went back
    auto popped = q.pop_next_for_present(true);
    ASSERT_TRUE(popped.frame);
    EXPECT_EQ(popped.frame->timestamp_us, 3u);  // 2 was cut, 3 is the oldest kept
}

// Without smoothing, a pop returns the newest picture and drops the rest: of 1, 2, 3 it gives 3
// and counts two dropped. With smoothing, one picture stays behind as a reserve: 1 is dropped, 2
// returned, 3 kept. Two queued pictures therefore need no drop, and an empty queue returns no
// frame and counts nothing.
TEST(FramePacing, PopTable) {
    struct Row {
        uint32_t queued;
        bool smooth;
        std::optional<uint64_t> returned;
        uint64_t remaining;
        uint64_t dropped;
    };
    const Row rows[] = {
        {3, false, 3, 0, 2}, {3, true, 2, 1, 1},   {2, true, 1, 1, 0},
        {1, false, 1, 0, 0}, {0, false, {}, 0, 0}, {0, true, {}, 0, 0},
    };
    for (const Row& r : rows) {
        FramePacingQueue q = queue_of(r.queued);
        auto popped = q.pop_next_for_present(r.smooth);
        // A pop without a frame becomes nullopt, so the empty rows go through the same comparison
        // and no missing frame is dereferenced.
        EXPECT_EQ(popped.frame ? std::optional<uint64_t>(popped.frame->timestamp_us) : std::nullopt,
                  r.returned)
            << r.queued << (r.smooth ? " smooth" : " newest");
        EXPECT_EQ(popped.remaining, r.remaining);
        EXPECT_EQ(q.dropped(), r.dropped);
    }
}

TEST(FramePacing, PoolKeepsFourBuffersOfAtMost32MiB) {
    FramePacingQueue q;
    for (int i = 0; i < 5; ++i) q.recycle_frame(picture(1));
    EXPECT_EQ(q.pooled(), 4u);
    FramePacingQueue big;
    // The limit applies to capacity, not length: this picture holds only four bytes but is refused
    // for reserving one byte over 32 MiB.
    big.recycle_frame(picture(1, (32u << 20) + 1));
    EXPECT_EQ(big.pooled(), 0u);
    // Exactly 32 MiB is still accepted. This relies on reserve allocating just what was asked,
    // since rounding up would cross the limit.
    big.recycle_frame(picture(1, 32u << 20));
    EXPECT_EQ(big.pooled(), 1u);
}

TEST(FramePacing, TakenBuffersComeFromThePoolEmptyAndLargeEnough) {
    FramePacingQueue q;
    q.recycle_frame(picture(1, 1000));
    std::vector<uint8_t> b = q.take_buffer(500);
    EXPECT_TRUE(b.empty());
    EXPECT_GE(b.capacity(), 1000u);  // the pooled one, not a new one
    EXPECT_EQ(q.pooled(), 0u);
    std::vector<uint8_t> grown = q.take_buffer(5000);
    EXPECT_GE(grown.capacity(), 5000u);
}

TEST(FramePacing, SizedBuffersComeFromThePoolExactlyAsLongAsAsked) {
    // A decoder writes every byte of a sized buffer, so it may keep what the
    // pooled one held, but its length must be the asked one either way.
    FramePacingQueue q;
    struct Case {
        size_t pooled_capacity, asked;
    };
    // The pooled vector arrives full, so asking 4 of 1000 must shrink it, 1000 must leave it
    // alone, and 5000 of 100 must grow it.
    for (const Case& c : {Case{1000, 4}, Case{1000, 600}, Case{1000, 1000}, Case{100, 5000}}) {
        q.recycle_buffer(std::vector<uint8_t>(c.pooled_capacity, 7));
        ASSERT_EQ(q.pooled(), 1u);
        const std::vector<uint8_t> b = q.take_sized_buffer(c.asked);
        EXPECT_EQ(b.size(), c.asked);
        EXPECT_GE(b.capacity(), std::max(c.asked, c.pooled_capacity)) << "the pooled one, grown";
        EXPECT_EQ(q.pooled(), 0u);
    }
    EXPECT_EQ(q.take_sized_buffer(300).size(), 300u) << "an empty pool gives a new one";
}

TEST(FramePacing, DroppedCountSaturates) {
    FramePacingQueue q = queue_of(3);
    // Starting at the maximum, the fourth push drops one more picture; a plain increment would
    // wrap the count to 0.
    q.set_dropped_for_test(std::numeric_limits<uint64_t>::max());
    q.push_frame(picture(9));
    EXPECT_EQ(q.dropped(), std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace vh::client
