/*
 * Two functions without state of their own lay out the picture: one fits the video's rectangle
 * into the client area, the other tests a client point against such a rectangle to choose the
 * pointer.
 */
#include "client/viewer_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace vh::client {

Viewport compute_letterbox_viewport(uint32_t cw_in, uint32_t ch_in, uint32_t vw_in,
                                    uint32_t vh_in) {
    const float cw = float(std::max<uint32_t>(1, cw_in));
    const float ch = float(std::max<uint32_t>(1, ch_in));
    const float vw = float(std::max<uint32_t>(1, vw_in));
    const float vh = float(std::max<uint32_t>(1, vh_in));
    const float ca = cw / ch;
    const float va = vw / vh;
    if (std::fabs(ca - va) < 0.0001f) return {0, 0, cw, ch};
    if (ca > va) {
        // A 2000x1000 client with 1920x1080 video has ca 2 and va about 1.778, so width is 1778
        // and the left bar 111. The inner max keeps at least one pixel, the min stops rounding
        // from exceeding the client.
        const float width = std::min(cw, std::max(1.0f, std::round(va * ch)));
        return {std::floor((cw - width) * 0.5f), 0, width, ch};
    }
    const float height = std::min(ch, std::max(1.0f, std::round(cw / va)));
    return {0, std::floor((ch - height) * 0.5f), cw, height};
}

PointerChoice cursor_for_client_point(const PointerState& s, const Viewport& v, float x, float y) {
    if (s.relative_mode) return PointerChoice::none;
    // The right and bottom edges are exclusive: a point at x + width already lies in the bar.
    const bool inside = x >= v.x && y >= v.y && x < v.x + v.width && y < v.y + v.height;
    if (!inside) return PointerChoice::arrow;
    const bool host_shows =
        s.host_cursor_known && s.host_cursor_visible && !s.host_cursor_shapeless;
    switch (s.cursor_mode) {
        case 1:
            return PointerChoice::none;
        case 2:
            return host_shows ? PointerChoice::host : PointerChoice::arrow;
        default:
            return host_shows ? PointerChoice::host : PointerChoice::none;
    }
}

}  // namespace vh::client
