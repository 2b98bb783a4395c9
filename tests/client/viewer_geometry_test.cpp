// Letterbox rectangle and the pointer over the window.
#include <gtest/gtest.h>

#include "client/viewer_geometry.hpp"

namespace vh::client {
namespace {

// The picture keeps its shape, fills one side and is centred on the other, rounding down. For
// 1280x1024 the height is 1280 * 1080 / 1920 = 720 and y is (1024 - 720) / 2 = 152. For 1344x751
// the width is 1335 and x is 9 / 2 = 4.
TEST(Letterbox, Table) {
    struct Row {
        uint32_t cw, ch, vw, vh;
        Viewport expected;
    };
    const Row rows[] = {
        {2560, 1080, 1920, 1080, {320, 0, 1920, 1080}},
        {1280, 1024, 1920, 1080, {0, 152, 1280, 720}},
        {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        {1280, 720, 1920, 1080, {0, 0, 1280, 720}},
        {1344, 751, 1920, 1080, {4, 0, 1335, 751}},  // 1.7896 against 1.7778: side bars
        {100, 100, 0, 0, {0, 0, 100, 100}},          // a zero video counts as 1 x 1
        {1, 1, 1920, 1080, {0, 0, 1, 1}},            // sides at least 1
        {1000, 100, 1, 1000, {499, 0, 1, 100}},
    };
    for (const Row& r : rows) {
        const Viewport v = compute_letterbox_viewport(r.cw, r.ch, r.vw, r.vh);
        EXPECT_EQ(v, r.expected) << r.cw << "x" << r.ch << " " << r.vw << "x" << r.vh << " -> "
                                 << v.x << "," << v.y << "," << v.width << "," << v.height;
    }
}

TEST(PointerChoice, Table) {
    const Viewport v{100, 0, 200, 100};
    PointerState known;
    known.host_cursor_known = true;
    // The variants are copied after host_cursor_known is set, so each differs from known in a
    // single flag.
    PointerState shapeless = known;
    shapeless.host_cursor_shapeless = true;
    PointerState hidden = known;
    hidden.host_cursor_visible = false;
    struct Row {
        const char* name;
        PointerState state;
        uint32_t mode;
        float x, y;
        PointerChoice expected;
    };
    // The position is judged before the mode: over a bar the arrow appears even in hide mode. The
    // left edge belongs to the picture and the right one does not, so x = 100 and 299 are inside
    // while 99 and 300 are outside.
    const Row rows[] = {
        {"auto, host cursor", known, 0, 150, 50, PointerChoice::host},
        {"auto, no host cursor yet", PointerState{}, 0, 150, 50, PointerChoice::none},
        {"auto, shapeless", shapeless, 0, 150, 50, PointerChoice::none},
        {"auto, hidden", hidden, 0, 150, 50, PointerChoice::none},
        {"hide", known, 1, 150, 50, PointerChoice::none},
        {"show, host cursor", known, 2, 150, 50, PointerChoice::host},
        {"show, none known", PointerState{}, 2, 150, 50, PointerChoice::arrow},
        {"bar on the left", known, 1, 99, 50, PointerChoice::arrow},
        {"right edge is outside", known, 0, 300, 50, PointerChoice::arrow},
        {"left edge is inside", known, 0, 100, 0, PointerChoice::host},
    };
    // Taken by value because the loop body changes the row's state.
    for (Row r : rows) {
        r.state.cursor_mode = r.mode;
        EXPECT_EQ(cursor_for_client_point(r.state, v, r.x, r.y), r.expected) << r.name;
        // Relative mode wins over everything else, including the bar rows that expected an arrow a
        // moment ago.
        r.state.relative_mode = true;
        EXPECT_EQ(cursor_for_client_point(r.state, v, r.x, r.y), PointerChoice::none) << r.name;
    }
}

}  // namespace
}  // namespace vh::client
