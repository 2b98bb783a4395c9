#include "host/cursor_read.hpp"

#include <string_view>

namespace vh::host {
namespace {

// Stands for "the standard arrow" where no system cursor handle exists.
constexpr uint64_t kStandardArrowHandle = ~uint64_t{0};

}  // namespace

Result<CursorShapePacket> extract_cursor_shape(platform::CursorSource& source, uint64_t handle) {
    auto image = source.read_cursor(handle);
    if (!image) return std::move(image).take_error();
    if (image->width == 0 || image->height == 0 ||
        image->bgra.size() < size_t{image->width} * image->height * 4) {
        return fail("Cursor image is empty");
    }
    DownscaledCursor small = downscale_cursor_bgra(image->bgra, image->width, image->height,
                                                   image->hot_x, image->hot_y, kMaxCursorSide);
    CursorShapePacket shape;
    shape.bgra = std::move(small.bgra);
    shape.width = small.width;
    shape.height = small.height;
    shape.hot_x = small.hot_x;
    shape.hot_y = small.hot_y;
    shape.visible = true;
    shape.state = kCursorStateShape;
    return shape;
}

Result<CursorPixels> cursor_from_monochrome_mask(std::span<const uint8_t> mask_bgra, uint16_t width,
                                                 uint16_t full_height) {
    if (width < 1 || full_height < 2) return fail("Monochrome cursor mask too small");
    const uint16_t height = full_height / 2;
    const size_t count = size_t{width} * height;
    if (mask_bgra.size() < size_t{width} * full_height * 4) {
        return fail("Monochrome cursor mask shorter than its size");
    }
    const auto bit = [&](size_t row, size_t col) {
        return mask_bgra[(row * width + col) * 4] >= 128;
    };
    CursorPixels out;
    out.width = width;
    out.height = height;
    out.bgra.assign(count * 4, 0);
    std::vector<size_t> inverted;
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const bool and_bit = bit(y, x);
            const bool xor_bit = bit(y + height, x);
            uint8_t* p = &out.bgra[(y * width + x) * 4];
            if (and_bit && !xor_bit) continue;  // transparent
            const uint8_t level = xor_bit ? 255 : 0;
            p[0] = p[1] = p[2] = level;
            p[3] = 255;
            if (and_bit && xor_bit) inverted.push_back(y * width + x);
        }
    }
    const auto border = [&](size_t index) {
        uint8_t* p = &out.bgra[index * 4];
        if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) {
            p[0] = p[1] = p[2] = 20;
            p[3] = 220;
        }
    };
    for (size_t index : inverted) {
        const size_t y = index / width, x = index % width;
        if (x > 0) border(index - 1);
        if (x + 1 < width) border(index + 1);
        if (y > 0) border(index - width);
        if (y + 1 < height) border(index + width);
    }
    return out;
}

CursorShapePacket standard_arrow_shape() {
    // B black outline, W white body, anything else transparent.
    static constexpr std::string_view rows[] = {
        "B           ", "BB          ", "BWB         ", "BWWB        ", "BWWWB       ",
        "BWWWWB      ", "BWWWWWB     ", "BWWWWWWB    ", "BWWWWWWWB   ", "BWWWWWWWWB  ",
        "BWWWWWWWWWB ", "BWWWWWWBBBBB", "BWWWBWWB    ", "BWWBBWWB    ", "BWB  BWWB   ",
        "BB   BWWB   ", "B     BWWB  ", "      BWWB  ", "       BWWB ", "       BBB  ",
    };
    CursorShapePacket shape;
    shape.width = static_cast<uint16_t>(rows[0].size());
    shape.height = static_cast<uint16_t>(std::size(rows));
    shape.visible = true;
    shape.state = kCursorStateShape;
    shape.bgra.assign(size_t{shape.width} * shape.height * 4, 0);
    for (size_t y = 0; y < shape.height; ++y) {
        for (size_t x = 0; x < shape.width; ++x) {
            const char c = rows[y][x];
            if (c != 'B' && c != 'W') continue;
            uint8_t* p = &shape.bgra[(y * shape.width + x) * 4];
            p[0] = p[1] = p[2] = c == 'W' ? 255 : 0;
            p[3] = 255;
        }
    }
    return shape;
}

HostCursorTracker::HostCursorTracker() {
    auto opened = platform::open_xfixes_cursor_source();
    if (opened) source_ = std::move(opened).value();
}

HostCursorTracker::HostCursorTracker(std::shared_ptr<platform::CursorSource> source)
    : source_(std::move(source)) {}

std::shared_ptr<const CursorShapePacket> HostCursorTracker::poll_change() {
    const std::optional<platform::CursorState> now =
        source_ ? source_->current_cursor() : std::nullopt;
    const bool mouse = source_ && source_->mouse_present();

    bool visible = false;
    uint64_t handle = 0;
    if (now && now->visible && now->handle != 0) {
        visible = true;
        handle = now->handle;
    } else if (!now && mouse) {
        return nullptr;  // the system could not tell; keep what viewers have
    } else if (!mouse) {
        visible = true;
        handle = kStandardArrowHandle;
    }

    if (last_visible_ && *last_visible_ == visible && (!visible || handle == last_handle_)) {
        return nullptr;
    }
    last_visible_ = visible;
    last_handle_ = handle;

    CursorShapePacket shape = CursorShapePacket::hidden();
    if (visible) {
        auto read = handle == kStandardArrowHandle
                        ? Result<CursorShapePacket>(fail("no cursor to read"))
                        : extract_cursor_shape(*source_, handle);
        shape = read ? std::move(read).value() : standard_arrow_shape();
    }
    last_shape_ = std::make_shared<const CursorShapePacket>(std::move(shape));
    return last_shape_;
}

}  // namespace vh::host
