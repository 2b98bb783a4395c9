// The host's cursor read back from a real X server: a known cursor is shown
// under the pointer and must come out in both wire forms and downscaled.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "host/cursor_read.hpp"
#include "private_display.hpp"
// Xlib's macros (None, Bool, Status) come after everything else.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>

namespace vh::host {
namespace {

struct Argb {
    uint8_t a, r, g, b;
};

// A window over the whole screen with the pointer inside it, on which the
// test shows cursors of its own.
class CursorStage : public ::testing::Test {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        display_ = XOpenDisplay(vh::testing::private_display().c_str());
        ASSERT_NE(display_, nullptr);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1920, 1080, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 600, 400);
        XSync(display_, False);
    }

    void TearDown() override {
        if (!display_) return;
        for (Cursor c : cursors_) XFreeCursor(display_, c);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    // Shows a cursor whose premultiplied pixels come from `pixel(x, y)`.
    void show_cursor(int width, int height, int hot_x, int hot_y,
                     const std::function<Argb(int, int)>& pixel) {
        XcursorImage* image = XcursorImageCreate(width, height);
        ASSERT_NE(image, nullptr);
        image->xhot = hot_x;
        image->yhot = hot_y;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Argb p = pixel(x, y);
                image->pixels[y * width + x] =
                    (XcursorPixel(p.a) << 24) | (p.r << 16) | (p.g << 8) | p.b;
            }
        }
        Cursor cursor = XcursorImageLoadCursor(display_, image);
        XcursorImageDestroy(image);
        ASSERT_NE(cursor, 0u);
        cursors_.push_back(cursor);
        XDefineCursor(display_, window_, cursor);
        XSync(display_, False);
    }

    // The server tells the tracker about the new cursor by an event on its own
    // connection, which may arrive a moment after our request.
    std::shared_ptr<const CursorShapePacket> next_change(HostCursorTracker& tracker) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < give_up) {
            if (auto shape = tracker.poll_change()) return shape;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    std::vector<Cursor> cursors_;
};

Argb gradient(int x, int y) {
    // Opaque colours that identify the pixel, and a half-transparent column
    // to check the conversion from premultiplied alpha.
    if (x == 0) return {128, 64, 32, 0};
    return {255, uint8_t(x * 5), uint8_t(y * 5), uint8_t((x + y) & 0xFF)};
}

TEST_F(CursorStage, KnownCursorComesBackInBothFormsAndDownscaled) {
    auto opened = platform::open_xfixes_cursor_source();
    ASSERT_TRUE(opened) << opened.error();
    HostCursorTracker tracker(*opened);
    ASSERT_NE(tracker.poll_change(), nullptr);  // the first poll reports whatever shows

    show_cursor(48, 48, 47, 47, gradient);
    auto shape = next_change(tracker);
    ASSERT_NE(shape, nullptr);
    ASSERT_TRUE(shape->visible);
    EXPECT_EQ(shape->state, kCursorStateShape);
    ASSERT_EQ(shape->width, 48);
    ASSERT_EQ(shape->height, 48);
    EXPECT_EQ(shape->hot_x, 47);
    EXPECT_EQ(shape->hot_y, 47);
    for (int y = 0; y < 48; ++y) {
        for (int x = 1; x < 48; ++x) {
            const uint8_t* p = &shape->bgra[(y * 48 + x) * 4];
            const Argb want = gradient(x, y);
            ASSERT_EQ(p[0], want.b);
            ASSERT_EQ(p[1], want.g);
            ASSERT_EQ(p[2], want.r);
            ASSERT_EQ(p[3], 255);
        }
    }
    // Premultiplied (128, 64, 32, 0) is straight (128, 128, 64, 0).
    const uint8_t* half = &shape->bgra[0];
    EXPECT_EQ(half[0], 0);
    EXPECT_EQ(half[1], 64);
    EXPECT_EQ(half[2], 128);
    EXPECT_EQ(half[3], 128);

    // The WebSocket form carries it whole.
    const auto ws = shape->to_ws_bytes();
    EXPECT_EQ(ws.size(), 1 + 9 + 48 * 48 * 4u);
    auto from_ws = CursorShapePacket::from_udp_payload(std::span(ws).subspan(1));
    ASSERT_TRUE(from_ws);
    EXPECT_EQ(*from_ws, *shape);

    // UDP peers get it reduced to 32 x 32 with the hot spot at (31, 31).
    const CursorShapePacket small = shape->downscaled_to();
    EXPECT_EQ(small.width, 32);
    EXPECT_EQ(small.height, 32);
    EXPECT_EQ(small.hot_x, 31);
    EXPECT_EQ(small.hot_y, 31);
    auto from_udp = CursorShapePacket::from_udp_payload(small.to_udp_payload());
    ASSERT_TRUE(from_udp);
    EXPECT_EQ(*from_udp, small);
    // Output column 31 samples source column 48 * 31 / 32 = 46.
    const uint8_t* corner = &from_udp->bgra[(31 * 32 + 31) * 4];
    EXPECT_EQ(corner[2], gradient(46, 46).r);

    // The same cursor again is no change.
    EXPECT_EQ(tracker.poll_change(), nullptr);
}

TEST_F(CursorStage, LargeCursorIsReducedTo64AndTransparentCursorIsHidden) {
    auto opened = platform::open_xfixes_cursor_source();
    ASSERT_TRUE(opened) << opened.error();
    HostCursorTracker tracker(*opened);
    tracker.poll_change();

    show_cursor(100, 80, 99, 10, [](int, int) { return Argb{255, 200, 100, 50}; });
    auto big = next_change(tracker);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->width, 64);
    EXPECT_EQ(big->height, 51);  // 80 x 0.64 = 51.2
    EXPECT_EQ(big->hot_x, 63);
    EXPECT_EQ(big->hot_y, 6);

    // Programs hide the X pointer by showing a cursor with no visible pixel.
    show_cursor(16, 16, 0, 0, [](int, int) { return Argb{0, 0, 0, 0}; });
    auto hidden = next_change(tracker);
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->visible);
    EXPECT_EQ(*hidden, CursorShapePacket::hidden());
    EXPECT_EQ(hidden->to_udp_payload().size(), 9u);
    EXPECT_EQ(hidden->to_udp_payload()[0], 0);

    // Another invisible cursor is still hidden: no change to report.
    show_cursor(8, 8, 0, 0, [](int, int) { return Argb{0, 0, 0, 0}; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tracker.poll_change(), nullptr);
}

TEST_F(CursorStage, CursorTooLargeToReadGivesTheArrow) {
    auto opened = platform::open_xfixes_cursor_source();
    ASSERT_TRUE(opened) << opened.error();
    HostCursorTracker tracker(*opened);
    show_cursor(16, 16, 0, 0, [](int, int) { return Argb{255, 1, 2, 3}; });
    tracker.poll_change();
    // Wider than the read limit: the previous shape must not stay in place.
    show_cursor(platform::kMaxCursorReadWidth + 8, 2, 0, 0, [](int, int) {
        return Argb{255, 9, 9, 9};
    });
    auto shape = next_change(tracker);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(*shape, standard_arrow_shape());
}

TEST(CursorSourceOpen, FailsWithoutADisplay) {
    auto opened = platform::open_xfixes_cursor_source(":65000");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(":65000"), std::string::npos);
}

}  // namespace
}  // namespace vh::host
