#include <cmath>

#include "app/tray.hpp"

namespace vh::tray {
namespace {

// A rounded blue square with a white "play" triangle: recognisable at tray
// sizes without any text. Edges are blended over one pixel.
platform::TrayPixmap draw_icon(int32_t size) {
    platform::TrayPixmap icon{size, size, std::vector<uint8_t>(std::size_t(size) * size * 4)};
    const float s = static_cast<float>(size);
    const float radius = s * 0.22f;
    auto coverage = [](float distance_inside) { return std::fmin(1.f, std::fmax(0.f, distance_inside + 0.5f)); };
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            const float px = x + 0.5f;
            const float py = y + 0.5f;
            // Distance inside the rounded square.
            const float qx = std::fmax(std::fabs(px - s / 2) - (s / 2 - radius), 0.f);
            const float qy = std::fmax(std::fabs(py - s / 2) - (s / 2 - radius), 0.f);
            const float square = coverage(radius - std::sqrt(qx * qx + qy * qy));
            // Inside the triangle with corners (0.38, 0.28), (0.38, 0.72), (0.74, 0.5).
            const float ax = s * 0.38f, top = s * 0.28f, bottom = s * 0.72f, tip = s * 0.74f;
            const float slope = (tip - ax) / (s * 0.22f);
            const float half = (tip - px) / slope;  // half height of the triangle at px
            const float tri = std::fmin(coverage(px - ax),
                                        coverage(half - std::fabs(py - (top + bottom) / 2)));
            const float white = square * std::fmax(0.f, tri);
            uint8_t* p = &icon.argb[(std::size_t(y) * size + x) * 4];
            p[0] = static_cast<uint8_t>(std::lround(square * 255));
            p[1] = static_cast<uint8_t>(std::lround(0x1E + (255 - 0x1E) * white));
            p[2] = static_cast<uint8_t>(std::lround(0x6F + (255 - 0x6F) * white));
            p[3] = static_cast<uint8_t>(std::lround(0xD9 + (255 - 0xD9) * white));
        }
    }
    return icon;
}

}  // namespace

std::vector<platform::TrayPixmap> tray_icon_pixmaps() {
    return {draw_icon(22), draw_icon(32), draw_icon(64)};
}

}  // namespace vh::tray
