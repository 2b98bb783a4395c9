// Which rows a capture reads again after damage: few requests, no damaged row left out.

#include <gtest/gtest.h>

#include "platform/capture_x11.hpp"

namespace vh::platform {
namespace {

using Rects = std::vector<std::pair<int64_t, int64_t>>;
using Spans = std::vector<RowSpan>;

TEST(DamagedRowSpans, CoverEveryDamagedRowInFewReads) {
    struct Case {
        const char* what;
        // Each pair is a first row and a row count, not a first and last row. Starts may be
        // negative or past the picture, and counts may be zero or negative.
        Rects rects;
        size_t max_spans;
        Spans want;
    };
    // Rows 0 to 9 leave a gap of 32 before row 42, which still merges, while row 43 makes it 33.
    // With five spans and a limit of three, the gap of 49 closes first, then the one of 99, giving
    // rows 0 to 150.
    const Case cases[] = {
        {"nothing", {}, 8, {}},
        {"one rectangle", {{100, 20}}, 8, {{100, 20}}},
        {"overlapping and unsorted", {{150, 30}, {100, 60}}, 8, {{100, 80}}},
        {"a gap within the merge distance", {{0, 10}, {42, 8}}, 8, {{0, 50}}},
        {"a gap past it", {{0, 10}, {43, 8}}, 8, {{0, 10}, {43, 8}}},
        {"clipped to the picture",
         {{-5, 10}, {1075, 40}, {2000, 5}, {-50, 10}},
         8,
         {{0, 5}, {1075, 5}}},
        {"empty rectangles", {{300, 0}, {400, -3}}, 8, {}},
        {"too many: the closest neighbours join",
         {{0, 1}, {100, 1}, {150, 1}, {400, 1}, {900, 1}},
         3,
         {{0, 151}, {400, 1}, {900, 1}}},
        {"a limit of one is the bounding rows", {{10, 1}, {500, 2}}, 1, {{10, 492}}},
    };
    for (const Case& c : cases) {
        // The picture has 1080 rows, so a rectangle at 1075 keeps 5 of its 40.
        EXPECT_EQ(damaged_row_spans(c.rects, 1080, 32, c.max_spans), c.want) << c.what;
    }
}

}  // namespace
}  // namespace vh::platform
