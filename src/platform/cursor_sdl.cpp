#include "platform/cursor_sdl.hpp"

#include <SDL.h>

#include <string>
#include <vector>

namespace vh::platform {

void SdlCursorDeleter::operator()(SDL_Cursor* cursor) const {
    if (cursor) SDL_FreeCursor(cursor);
}

Result<SdlCursor> make_sdl_color_cursor(std::span<const uint8_t> bgra, int width, int height,
                                        int hot_x, int hot_y) {
    if (width <= 0 || height <= 0 || bgra.size() < size_t(width) * size_t(height) * 4) {
        return fail("Cursor image has no pixels");
    }
    // SDL hands the pixels to the X cursor library (and to Wayland) as they
    // are, and both expect premultiplied alpha; straight alpha would make
    // soft shadows brighter than drawn.
    std::vector<uint8_t> premultiplied(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < premultiplied.size(); i += 4) {
        const unsigned a = bgra[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            premultiplied[i + c] = static_cast<uint8_t>((bgra[i + c] * a + 127) / 255);
        }
        premultiplied[i + 3] = static_cast<uint8_t>(a);
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        premultiplied.data(), width, height, 32, width * 4, SDL_PIXELFORMAT_BGRA32);
    if (!surface)
        return fail(std::string("SDL_CreateRGBSurfaceWithFormatFrom failed: ") + SDL_GetError());
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
    SDL_FreeSurface(surface);
    if (!cursor) return fail(std::string("SDL_CreateColorCursor failed: ") + SDL_GetError());
    return SdlCursor(cursor);
}

void show_sdl_cursor(const SdlCursor& cursor) {
    if (cursor) SDL_SetCursor(cursor.get());
}

}  // namespace vh::platform
