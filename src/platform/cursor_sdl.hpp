#pragma once
// Colour mouse cursors for the viewer's SDL window.

#include <cstdint>
#include <memory>
#include <span>

#include "util/result.hpp"

struct SDL_Cursor;

namespace vh::platform {

struct SdlCursorDeleter {
    void operator()(SDL_Cursor* cursor) const;
};

// Owns one SDL cursor; freeing it while it is the active cursor is safe (SDL
// falls back to its default cursor).
using SdlCursor = std::unique_ptr<SDL_Cursor, SdlCursorDeleter>;

// Makes a colour cursor from straight-alpha top-down BGRA pixels. Needs SDL's
// video subsystem to be initialised.
Result<SdlCursor> make_sdl_color_cursor(std::span<const uint8_t> bgra, int width, int height,
                                        int hot_x, int hot_y);

// Shows `cursor` in the application's windows.
void show_sdl_cursor(const SdlCursor& cursor);

}  // namespace vh::platform
