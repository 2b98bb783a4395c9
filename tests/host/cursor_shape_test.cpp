// The cursor shape's byte forms, the downscaler and the monochrome mask path.
#include <gtest/gtest.h>

#include <random>

#include "host/cursor_read.hpp"
#include "host/cursor_shape.hpp"

namespace vh::host {
namespace {

// Every pixel distinct, so that sampling mistakes show.
CursorShapePacket numbered_shape(uint16_t width, uint16_t height, uint16_t hot_x, uint16_t hot_y) {
    // Pixels are stored in B, G, R, A order, four bytes each, row by row. Blue holds the column,
    // green the row and red their XOR, so pixel (5, 3) is {5, 3, 6, 255}. The bytes would wrap at
    // 256, but the shapes in these tests are at most 200 pixels a side, so blue and green together
    // name one source pixel.
    CursorShapePacket shape;
    shape.width = width;
    shape.height = height;
    shape.hot_x = hot_x;
    shape.hot_y = hot_y;
    shape.visible = true;
    shape.state = kCursorStateShape;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            shape.bgra.insert(shape.bgra.end(), {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255});
        }
    }
    return shape;
}

// Builds the nine bytes that start a UDP payload by hand, independently of to_udp_payload: the
// state, then hot x, hot y, width and height, each with its low byte first. A hot y of 200 becomes
// 200, 0.
std::vector<uint8_t> header(uint8_t state, uint16_t hx, uint16_t hy, uint16_t w, uint16_t h) {
    return {state,      uint8_t(hx),     uint8_t(hx >> 8), uint8_t(hy),    uint8_t(hy >> 8),
            uint8_t(w), uint8_t(w >> 8), uint8_t(h),       uint8_t(h >> 8)};
}

TEST(CursorShapeForms, RoundTripThroughUdpAndWebSocketForms) {
    // The four numbers all differ, so a swap of width and height or of the two hot spot fields
    // can't pass unnoticed.
    const CursorShapePacket shape = numbered_shape(7, 5, 3, 4);
    const std::vector<uint8_t> udp = shape.to_udp_payload();
    // 9 header bytes and 35 pixels of 4 bytes make 149.
    ASSERT_EQ(udp.size(), 9u + 7 * 5 * 4);
    EXPECT_EQ(std::vector<uint8_t>(udp.begin(), udp.begin() + 9), header(1, 3, 4, 7, 5));
    auto back = CursorShapePacket::from_udp_payload(udp);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, shape);

    // The web form is the UDP form behind one leading type byte, 5, so this shape takes 150 bytes
    // there. Comparing the tail with udp keeps the two forms from drifting apart.
    const std::vector<uint8_t> ws = shape.to_ws_bytes();
    ASSERT_EQ(ws.size(), udp.size() + 1);
    EXPECT_EQ(ws[0], 5);
    EXPECT_TRUE(std::equal(udp.begin(), udp.end(), ws.begin() + 1));
}

TEST(CursorShapeForms, HiddenShapeIsNineBytesWithStateZero) {
    const auto udp = CursorShapePacket::hidden().to_udp_payload();
    EXPECT_EQ(udp, header(0, 0, 0, 0, 0));
    auto back = CursorShapePacket::from_udp_payload(udp);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, CursorShapePacket::hidden());
}

// A state of 2 goes out as 2 whatever the visibility is. For the other states listed, visibility
// alone decides: {true, 0} is sent as 1 and {false, 1} as 0.
TEST(CursorShapeForms, StateByteFollowsStateThenVisibility) {
    const struct {
        bool visible;
        uint8_t state;
        uint8_t byte;
    } cases[] = {{false, 2, 2}, {true, 2, 2}, {true, 1, 1}, {true, 0, 1}, {false, 1, 0}};
    for (const auto& c : cases) {
        CursorShapePacket shape;
        shape.visible = c.visible;
        shape.state = c.state;
        EXPECT_EQ(shape.to_udp_payload(), header(c.byte, 0, 0, 0, 0))
            << c.visible << " " << int(c.state);
    }
}

TEST(CursorShapeForms, ReadingTheUdpForm) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
        bool visible;
        uint8_t state;
        uint16_t width, hot_x, hot_y;
    };
    // A complete 2 x 2 shape of 9 + 16 = 25 bytes whose hot spot (9, 200) lies outside it. The
    // reader must pull it back to the last pixel, (1, 1), instead of refusing the packet.
    std::vector<uint8_t> full = header(1, 9, 200, 2, 2);
    full.resize(9 + 16, 0x7F);
    std::vector<uint8_t> with_trailer = full;
    with_trailer.push_back(0xEE);
    std::vector<uint8_t> short_pixels = full;
    short_pixels.pop_back();
    // All 260 pixel bytes are present, so the refusal can come only from the width of 65 and not
    // from missing data.
    std::vector<uint8_t> too_wide = header(1, 0, 0, 65, 1);
    too_wide.resize(9 + 65 * 4);
    // States 0 and 2 carry no image, so the size and hot spot fields behind them are dropped: 5,
    // 5, 5, 5 reads back as zeros. State 1 with width 0 is accepted too and keeps its hot spot of
    // (7, 8), as there is no pixel to clamp it to.
    const std::vector<Case> cases = {
        {"8 bytes", std::vector<uint8_t>(8, 0), false, false, 0, 0, 0, 0},
        {"state 3", header(3, 0, 0, 0, 0), false, false, 0, 0, 0, 0},
        {"state 0 of 9 bytes", header(0, 5, 5, 5, 5), true, false, 0, 0, 0, 0},
        {"state 2", header(2, 1, 1, 1, 1), true, false, 2, 0, 0, 0},
        {"state 1, width 0", header(1, 7, 8, 0, 4), true, true, 1, 0, 7, 8},
        {"state 1, width 65", too_wide, false, false, 0, 0, 0, 0},
        {"pixels missing", short_pixels, false, false, 0, 0, 0, 0},
        {"hot spot clamped, trailer ignored", with_trailer, true, true, 1, 2, 1, 1},
        {"exact size", full, true, true, 1, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto shape = CursorShapePacket::from_udp_payload(c.bytes);
        // This must be an ASSERT: if it fails, the test ends here and the lines below don't look
        // into a result that holds no shape.
        ASSERT_EQ(shape.ok(), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(shape->visible, c.visible);
        EXPECT_EQ(shape->state, c.state);
        EXPECT_EQ(shape->width, c.width);
        EXPECT_EQ(shape->hot_x, c.hot_x);
        EXPECT_EQ(shape->hot_y, c.hot_y);
        // Holds for the accepted cases without an image as well: their width is 0, so the pixel
        // buffer has to be empty.
        EXPECT_EQ(shape->bgra.size(), size_t{shape->width} * shape->height * 4);
    }
}

TEST(CursorShapeForms, AnyBytesAreReadWithoutHarm) {
    // A fixed seed gives the same 20000 buffers in each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes(rng() % 64);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        // Limits the first byte to 0 to 3, the three known states and one that is refused. Left
        // random, about 253 of 256 buffers would end at the state check and hardly test the code
        // behind it.
        if (!bytes.empty()) bytes[0] %= 4;
        auto shape = CursorShapePacket::from_udp_payload(bytes);
        // Both outcomes are fine for random bytes. An accepted shape, though, must respect the
        // side limit and own exactly the pixels its size promises, since later code indexes by
        // that size.
        if (shape) {
            EXPECT_LE(shape->width, kMaxCursorSide);
            EXPECT_EQ(shape->bgra.size(), size_t{shape->width} * shape->height * 4);
        }
    }
}

TEST(CursorDownscale, SizesAndHotSpots) {
    struct Case {
        uint16_t w, h, hx, hy, want_w, want_h, want_hx, want_hy;
    };
    // The longer side shrinks to 32 and the other follows in proportion: 33 x 10 gives 10 x 32 /
    // 33 = 9.7, rounded to 10. A side never drops to 0, so 1 x 200 becomes 1 x 32 although 0.16
    // would be its share. Hot spots scale too and are kept inside: (40, 40) on the 33 x 10 shape
    // ends at (31, 9).
    const Case cases[] = {
        {48, 48, 47, 47, 32, 32, 31, 31}, {32, 32, 5, 6, 32, 32, 5, 6},
        {64, 32, 10, 10, 32, 16, 5, 5},   {64, 1, 63, 0, 32, 1, 31, 0},
        {1, 200, 0, 199, 1, 32, 0, 31},   {33, 10, 40, 40, 32, 10, 31, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const CursorShapePacket small = numbered_shape(c.w, c.h, c.hx, c.hy).downscaled_to();
        EXPECT_EQ(small.width, c.want_w);
        EXPECT_EQ(small.height, c.want_h);
        EXPECT_EQ(small.hot_x, c.want_hx);
        EXPECT_EQ(small.hot_y, c.want_hy);
        EXPECT_EQ(small.bgra.size(), size_t{c.want_w} * c.want_h * 4);
        // 4105 is 9 header bytes plus 32 x 32 pixels of 4 bytes, the largest payload a shape of
        // this size can need.
        EXPECT_LE(small.to_udp_payload().size(), 4105u);
    }
}

TEST(CursorDownscale, NearestNeighbourTakesTheDocumentedSourcePixels) {
    const CursorShapePacket big = numbered_shape(48, 40, 0, 0);
    const DownscaledCursor small = downscale_cursor_bgra(big.bgra, 48, 40, 0, 0, 32);
    ASSERT_EQ(small.width, 32);
    ASSERT_EQ(small.height, 27);  // 40 x 2/3 = 26.67
    for (uint32_t i = 0; i < small.height; ++i) {
        for (uint32_t j = 0; j < small.width; ++j) {
            // The source position uses the rounded height of 27 and not the exact factor 2/3. Row
            // 26 therefore comes from 40 x 26 / 27 = 38, where 26 x 1.5 would give 39. Integer
            // division keeps the last row and column inside the source: column 31 reads 48 x 31 /
            // 32 = 46.
            const uint32_t sy = 40 * i / small.height, sx = 48 * j / small.width;
            const uint8_t* got = &small.bgra[(i * small.width + j) * 4];
            // numbered_shape stored the column in blue and the row in green, so the copied pixel
            // itself tells where it was taken from.
            ASSERT_EQ(got[0], sx);
            ASSERT_EQ(got[1], sy);
        }
    }
}

TEST(CursorDownscale, DegenerateInputsStayInBounds) {
    // A side of 0 has no pixel to sample: nothing is read, nothing is made.
    const DownscaledCursor empty = downscale_cursor_bgra({}, 0, 100, 3, 50, 32);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
    EXPECT_TRUE(empty.bgra.empty());
    // The same with the other side at 0.
    EXPECT_TRUE(downscale_cursor_bgra({}, 100, 0, 0, 0, 32).bgra.empty());
    // A target side of 0 is treated as 1, so the result is one pixel and the hot spot (2, 1) has
    // to move to its only column.
    const CursorShapePacket one = numbered_shape(3, 2, 2, 1).downscaled_to(0);
    EXPECT_EQ(one.width, 1);
    EXPECT_EQ(one.height, 1);
    EXPECT_EQ(one.hot_x, 0);

    // Pixels shorter than the size still give a shape within the UDP bound.
    CursorShapePacket short_pixels = numbered_shape(48, 48, 47, 47);
    // 100 bytes are 25 pixels, about half of the first row of 48. The result must still have its
    // full 32 x 32 size; what fills the places without a source is not checked here.
    short_pixels.bgra.resize(100);
    const CursorShapePacket small = short_pixels.downscaled_to();
    EXPECT_EQ(small.width, 32);
    EXPECT_EQ(small.height, 32);
    EXPECT_EQ(small.bgra.size(), 32u * 32 * 4);
    EXPECT_LE(small.to_udp_payload().size(), 4105u);
}

TEST(CursorDownscale, HiddenAndSmallShapesAreUnchanged) {
    EXPECT_EQ(CursorShapePacket::hidden().downscaled_to(), CursorShapePacket::hidden());
    // Exactly at the limit, with the hot spot on the last column: comparing whole packets shows
    // that neither the pixels nor the hot spot are touched.
    const CursorShapePacket small = numbered_shape(32, 32, 31, 0);
    EXPECT_EQ(small.downscaled_to(), small);
}

// Mask pixels as a 32-bit bitmap: every byte of a set bit is 255.
std::vector<uint8_t> mask_bitmap(const std::vector<std::string>& and_rows,
                                 const std::vector<std::string>& xor_rows) {
    // The AND rows come first and the XOR rows below them, so a cursor of height h needs a bitmap
    // of height 2h. Callers below pass that doubled height.
    std::vector<uint8_t> out;
    for (const auto* rows : {&and_rows, &xor_rows}) {
        for (const std::string& row : *rows) {
            for (char c : row) {
                const uint8_t v = c == '1' ? 255 : 0;
                out.insert(out.end(), {v, v, v, 255});
            }
        }
    }
    return out;
}

TEST(MonochromeCursor, EachMaskCombinationGivesItsColour) {
    // Columns: AND 0/XOR 0 black, AND 0/XOR 1 white, AND 1/XOR 0 transparent.
    const auto mask = mask_bitmap({"001"}, {"010"});
    auto pixels = cursor_from_monochrome_mask(mask, 3, 2);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 3);
    EXPECT_EQ(pixels->height, 1);
    EXPECT_EQ(pixels->bgra, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0}));
}

TEST(MonochromeCursor, InvertingPixelsBecomeWhiteWithADarkBorder) {
    // One inverting pixel in the middle of a transparent 3 x 3 cursor, next to
    // a black pixel that must keep its colour.
    const auto mask = mask_bitmap({"111", "011", "111"}, {"000", "010", "000"});
    // The bitmap is 3 x 6 for a cursor of 3 x 3. AND 1/XOR 1 stands only at (1, 1), and AND 0/XOR
    // 0 only at (0, 1).
    auto pixels = cursor_from_monochrome_mask(mask, 3, 6);
    ASSERT_TRUE(pixels);
    const auto at = [&](int x, int y) {
        const uint8_t* p = &pixels->bgra[(y * 3 + x) * 4];
        return std::vector<uint8_t>(p, p + 4);
    };
    const std::vector<uint8_t> white{255, 255, 255, 255}, border{20, 20, 20, 220},
        clear{0, 0, 0, 0}, black{0, 0, 0, 255};
    // White alone would vanish on a light background, hence the border of {20, 20, 20, 220}. It
    // goes only to the transparent pixels above, below and beside the inverting one; the fourth
    // neighbour, (0, 1), is opaque black and is not overwritten.
    EXPECT_EQ(at(1, 1), white);
    EXPECT_EQ(at(1, 0), border);
    EXPECT_EQ(at(2, 1), border);
    EXPECT_EQ(at(1, 2), border);
    EXPECT_EQ(at(0, 1), black);
    EXPECT_EQ(at(0, 0), clear);  // diagonal neighbours stay transparent
    EXPECT_EQ(at(2, 2), clear);
}

TEST(MonochromeCursor, OddHeightsAndShortMasks) {
    const auto mask = mask_bitmap({"0", "0"}, {"1"});  // 3 rows: read as 2
    auto pixels = cursor_from_monochrome_mask(mask, 1, 3);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->height, 1);
    // Half of a height of 1 is 0 rows, which leaves no cursor to build; a width of 0 is refused in
    // the same way.
    EXPECT_FALSE(cursor_from_monochrome_mask(mask, 1, 1));
    EXPECT_FALSE(cursor_from_monochrome_mask(mask, 0, 2));
    EXPECT_FALSE(cursor_from_monochrome_mask(mask, 2, 4));  // needs 32 bytes, has 12
}

TEST(StandardArrow, IsAVisibleShapeWithinUdpSize) {
    const CursorShapePacket arrow = standard_arrow_shape();
    EXPECT_TRUE(arrow.visible);
    EXPECT_EQ(arrow.state, kCursorStateShape);
    EXPECT_LE(arrow.width, kUdpCursorSide);
    EXPECT_LE(arrow.height, kUdpCursorSide);
    EXPECT_EQ(arrow.hot_x, 0);
    // Byte 3 is the alpha of the top left pixel.
    EXPECT_EQ(arrow.bgra[3], 255);  // the tip is opaque
}

}  // namespace
}  // namespace vh::host
