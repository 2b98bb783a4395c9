#include "host/cursor_viewer.hpp"

#include <algorithm>

namespace vh::host {

std::optional<platform::SdlCursor> create_sdl_cursor(const CursorShapePacket& shape) {
    if (!shape.visible || shape.state != kCursorStateShape) return std::nullopt;
    if (shape.width < 1 || shape.width > kMaxCursorSide || shape.height < 1 ||
        shape.height > kMaxCursorSide) {
        return std::nullopt;
    }
    if (shape.bgra.size() < size_t{shape.width} * shape.height * 4) return std::nullopt;
    const int hot_x = std::min<int>(shape.hot_x, shape.width - 1);
    const int hot_y = std::min<int>(shape.hot_y, shape.height - 1);
    auto cursor =
        platform::make_sdl_color_cursor(shape.bgra, shape.width, shape.height, hot_x, hot_y);
    if (!cursor) return std::nullopt;
    return std::move(cursor).value();
}

}  // namespace vh::host
