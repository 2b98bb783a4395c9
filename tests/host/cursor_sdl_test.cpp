// A received shape becomes the cursor of an SDL window; the X server then
// shows exactly that image.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <thread>

#include "host/cursor_viewer.hpp"
#include "platform/cursor_xfixes.hpp"
#include "private_display.hpp"

// SDL 2.26 opens a D-Bus connection in SDL_Init and never lets libdbus free
// it; that is the library's, not ours, so the leak checker may ignore it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so";
}

namespace vh::host {
namespace {

CursorShapePacket two_colour_shape() {
    CursorShapePacket shape;
    shape.width = 20;
    shape.height = 24;
    shape.hot_x = 30;  // outside: clamped to 19
    shape.hot_y = 2;
    shape.visible = true;
    shape.state = kCursorStateShape;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 20; ++x) {
            if (x < 10) {
                shape.bgra.insert(shape.bgra.end(), {10, 200, 30, 255});
            } else if (y < 12) {
                shape.bgra.insert(shape.bgra.end(), {0, 0, 0, 0});
            } else {
                shape.bgra.insert(shape.bgra.end(), {40, 80, 160, 128});
            }
        }
    }
    return shape;
}

TEST(ViewerCursor, ShapesWithoutPixelsMakeNoCursor) {
    EXPECT_FALSE(create_sdl_cursor(CursorShapePacket::hidden()));
    auto empty = CursorShapePacket::from_udp_payload(
        std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 4, 0});  // visible, width 0
    ASSERT_TRUE(empty);
    EXPECT_FALSE(create_sdl_cursor(*empty));
    CursorShapePacket short_pixels = two_colour_shape();
    short_pixels.bgra.resize(10);
    EXPECT_FALSE(create_sdl_cursor(short_pixels));
    CursorShapePacket no_info;
    no_info.state = kCursorStateNoInfo;
    EXPECT_FALSE(create_sdl_cursor(no_info));
}

TEST(ViewerCursor, SdlWindowShowsTheShape) {
    VH_REQUIRE_PRIVATE_DISPLAY();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");

    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("cursor", 0, 0, 1920, 1080, SDL_WINDOW_BORDERLESS);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_PumpEvents();

    const CursorShapePacket shape = two_colour_shape();
    auto cursor = create_sdl_cursor(shape);
    ASSERT_TRUE(cursor.has_value());
    platform::show_sdl_cursor(*cursor);
    SDL_WarpMouseInWindow(window, 500, 500);
    SDL_PumpEvents();

    auto source = platform::open_xfixes_cursor_source();
    ASSERT_TRUE(source) << source.error();
    std::optional<platform::CursorImage> seen;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        SDL_PumpEvents();
        auto state = (*source)->current_cursor();
        if (state) {
            auto image = (*source)->read_cursor(state->handle);
            if (image && image->width == 20 && image->height == 24) {
                seen = std::move(image).value();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(seen.has_value()) << "the X server never showed the cursor";
    EXPECT_EQ(seen->hot_x, 19);
    EXPECT_EQ(seen->hot_y, 2);
    for (size_t i = 0; i < shape.bgra.size(); ++i) {
        // Premultiplied on the way in and straightened on the way out: the
        // half-transparent pixels may move by a rounding step.
        ASSERT_NEAR(seen->bgra[i], shape.bgra[i], 2) << "byte " << i;
    }

    cursor.reset();
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
}  // namespace vh::host
