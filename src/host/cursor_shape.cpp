#include "host/cursor_shape.hpp"

#include <algorithm>
#include <cmath>

namespace vh::host {
namespace {

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t get_u16(std::span<const uint8_t> in, size_t at) {
    return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

uint16_t clamp_into(uint16_t value, uint16_t size) {
    return size == 0 ? 0 : std::min<uint16_t>(value, size - 1);
}

}  // namespace

std::vector<uint8_t> CursorShapePacket::to_udp_payload() const {
    const size_t pixel_bytes = size_t{width} * height * 4;
    std::vector<uint8_t> out;
    out.reserve(kCursorHeaderBytes + pixel_bytes);
    out.push_back(state == kCursorStateNoInfo ? kCursorStateNoInfo
                                              : (visible ? kCursorStateShape : kCursorStateHidden));
    put_u16(out, hot_x);
    put_u16(out, hot_y);
    put_u16(out, width);
    put_u16(out, height);
    // The size fields promise this many pixel bytes; a short buffer is padded
    // so that a reader never runs past the end.
    const size_t present = std::min(pixel_bytes, bgra.size());
    out.insert(out.end(), bgra.begin(), bgra.begin() + static_cast<ptrdiff_t>(present));
    out.resize(kCursorHeaderBytes + pixel_bytes, 0);
    return out;
}

std::vector<uint8_t> CursorShapePacket::to_ws_bytes() const {
    std::vector<uint8_t> out = to_udp_payload();
    out.insert(out.begin(), kCursorWsMessageType);
    return out;
}

Result<CursorShapePacket> CursorShapePacket::from_udp_payload(std::span<const uint8_t> payload) {
    if (payload.size() < kCursorHeaderBytes) return fail("Cursor shape payload too short");
    const uint8_t state_byte = payload[0];
    if (state_byte > kCursorStateNoInfo) return fail("Unknown cursor shape state");
    CursorShapePacket shape;
    if (state_byte == kCursorStateHidden) return shape;
    if (state_byte == kCursorStateNoInfo) {
        shape.state = kCursorStateNoInfo;
        return shape;
    }
    shape.visible = true;
    shape.state = kCursorStateShape;
    const uint16_t hot_x = get_u16(payload, 1);
    const uint16_t hot_y = get_u16(payload, 3);
    const uint16_t width = get_u16(payload, 5);
    const uint16_t height = get_u16(payload, 7);
    if (width == 0 || height == 0) {
        shape.hot_x = hot_x;
        shape.hot_y = hot_y;
        return shape;
    }
    if (width > kMaxCursorSide || height > kMaxCursorSide) {
        return fail("Cursor shape larger than 64 x 64");
    }
    const size_t pixel_bytes = size_t{width} * height * 4;
    if (payload.size() < kCursorHeaderBytes + pixel_bytes) {
        return fail("Cursor shape payload shorter than its pixels");
    }
    shape.width = width;
    shape.height = height;
    shape.hot_x = clamp_into(hot_x, width);
    shape.hot_y = clamp_into(hot_y, height);
    const auto first = payload.begin() + kCursorHeaderBytes;
    shape.bgra.assign(first, first + static_cast<ptrdiff_t>(pixel_bytes));
    return shape;
}

CursorShapePacket CursorShapePacket::downscaled_to(uint16_t max_side) const {
    // A shape whose pixels fall short of its size is still reduced (to blank
    // pixels): sent at full size it would break the UDP payload bound.
    if (!visible || (width <= max_side && height <= max_side)) return *this;
    DownscaledCursor small = downscale_cursor_bgra(bgra, width, height, hot_x, hot_y, max_side);
    CursorShapePacket out = *this;
    out.bgra = std::move(small.bgra);
    out.width = small.width;
    out.height = small.height;
    out.hot_x = small.hot_x;
    out.hot_y = small.hot_y;
    return out;
}

DownscaledCursor downscale_cursor_bgra(std::span<const uint8_t> bgra, uint16_t width,
                                       uint16_t height, uint16_t hot_x, uint16_t hot_y,
                                       uint16_t limit) {
    DownscaledCursor out;
    if (width == 0 || height == 0) return out;  // no pixel to sample from
    limit = std::max<uint16_t>(limit, 1);       // a limit of 0 would leave no valid size
    if (width <= limit && height <= limit) {
        out.bgra.assign(bgra.begin(), bgra.end());
        out.width = width;
        out.height = height;
        out.hot_x = clamp_into(hot_x, width);
        out.hot_y = clamp_into(hot_y, height);
        return out;
    }
    const float r =
        std::min(static_cast<float>(limit) / static_cast<float>(std::max(width, height)), 1.0f);
    const auto scaled = [r, limit](uint16_t v) {
        const long n = std::lround(static_cast<float>(v) * r);
        return static_cast<uint16_t>(std::clamp<long>(n, 1, limit));
    };
    out.width = scaled(width);
    out.height = scaled(height);
    out.hot_x = clamp_into(static_cast<uint16_t>(std::lround(hot_x * r)), out.width);
    out.hot_y = clamp_into(static_cast<uint16_t>(std::lround(hot_y * r)), out.height);
    out.bgra.assign(size_t{out.width} * out.height * 4, 0);
    if (bgra.size() < size_t{width} * height * 4) return out;
    for (uint32_t i = 0; i < out.height; ++i) {
        const uint32_t sy = std::min<uint32_t>(height - 1u, uint32_t{height} * i / out.height);
        for (uint32_t j = 0; j < out.width; ++j) {
            const uint32_t sx = std::min<uint32_t>(width - 1u, uint32_t{width} * j / out.width);
            const size_t from = (size_t{sy} * width + sx) * 4;
            const size_t to = (size_t{i} * out.width + j) * 4;
            std::copy_n(bgra.begin() + static_cast<ptrdiff_t>(from), 4,
                        out.bgra.begin() + static_cast<ptrdiff_t>(to));
        }
    }
    return out;
}

}  // namespace vh::host
