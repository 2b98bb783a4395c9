// The tracker's decisions for the cases a real display cannot be made to
// produce on demand: failed queries, unreadable cursors, no mouse.
#include <gtest/gtest.h>

#include "host/cursor_read.hpp"

namespace vh::host {
namespace {

// A cursor source whose answers the test sets.
struct ScriptedCursorSource : platform::CursorSource {
    // Starts empty, which is how a failed query looks to the tracker. Set it to a visibility and a
    // handle to script an answer.
    std::optional<platform::CursorState> state;
    bool mouse = true;
    bool readable = true;
    // Counts attempts, including those that fail, since it goes up before `readable` is looked at.
    int reads = 0;

    std::optional<platform::CursorState> current_cursor() override { return state; }
    bool mouse_present() override { return mouse; }
    Result<platform::CursorImage> read_cursor(uint64_t handle) override {
        ++reads;
        if (!readable) return fail("unreadable");
        platform::CursorImage image;
        image.width = 2;
        image.height = 1;
        image.hot_x = 5;  // outside: must be clamped
        // The handle's low byte becomes the blue of the first pixel, so a test can tell which
        // cursor's image it was given.
        image.bgra = {uint8_t(handle), 0, 0, 255, 0, 0, 0, 255};
        return image;
    }
};

TEST(HostCursorTracker, ReportsOnlyChangesOfVisibilityOrHandle) {
    auto source = std::make_shared<ScriptedCursorSource>();
    source->state = platform::CursorState{true, 7};
    HostCursorTracker tracker(source);

    auto first = tracker.poll_change();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 2);
    // The source's hot spot of 5 is clamped to the last column of a 2 pixel wide image.
    EXPECT_EQ(first->hot_x, 1);
    EXPECT_EQ(first->bgra[0], 7);
    EXPECT_EQ(tracker.poll_change(), nullptr);
    EXPECT_EQ(source->reads, 1);  // the image is read only on a change

    source->state = platform::CursorState{true, 8};
    auto second = tracker.poll_change();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bgra[0], 8);

    // Visibility and handle change together here, but a hidden cursor has no image worth reading:
    // the report is the plain hidden shape.
    source->state = platform::CursorState{false, 9};
    auto hidden = tracker.poll_change();
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(*hidden, CursorShapePacket::hidden());
    source->state = platform::CursorState{false, 10};
    EXPECT_EQ(tracker.poll_change(), nullptr);  // hidden stays hidden, whatever the handle
}

TEST(HostCursorTracker, FailedQueryWithAMouseKeepsTheLastShape) {
    auto source = std::make_shared<ScriptedCursorSource>();
    source->state = std::nullopt;
    HostCursorTracker tracker(source);
    // With no earlier shape to keep, a failed query reports nothing at all, not the arrow. It also
    // doesn't count as a first report, so the next good answer still comes through as a change.
    EXPECT_EQ(tracker.poll_change(), nullptr);
    source->state = platform::CursorState{true, 3};
    EXPECT_NE(tracker.poll_change(), nullptr);
    source->state = std::nullopt;
    EXPECT_EQ(tracker.poll_change(), nullptr);
}

TEST(HostCursorTracker, UnreadableCursorFallsBackToTheArrow) {
    auto source = std::make_shared<ScriptedCursorSource>();
    source->state = platform::CursorState{true, 3};
    // The query works and only the image can't be read. The change must still be reported, or
    // viewers would keep the shape of the previous cursor.
    source->readable = false;
    HostCursorTracker tracker(source);
    auto shape = tracker.poll_change();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(*shape, standard_arrow_shape());
}

TEST(HostCursorTracker, WithoutAMouseTheArrowShowsOnce) {
    // A null source is handled like a machine without a mouse: the arrow on the first poll, then
    // no change.
    HostCursorTracker tracker(nullptr);
    auto shape = tracker.poll_change();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(*shape, standard_arrow_shape());
    EXPECT_EQ(tracker.poll_change(), nullptr);

    auto source = std::make_shared<ScriptedCursorSource>();
    source->mouse = false;
    // The source says hidden, yet the missing mouse takes precedence: the viewer gets a visible
    // arrow, and no image is read for it.
    source->state = platform::CursorState{false, 0};
    HostCursorTracker no_mouse(source);
    auto arrow = no_mouse.poll_change();
    ASSERT_NE(arrow, nullptr);
    EXPECT_TRUE(arrow->visible);
    EXPECT_EQ(source->reads, 0);
}

}  // namespace
}  // namespace vh::host
