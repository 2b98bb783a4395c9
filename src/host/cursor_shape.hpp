#pragma once
// The host's mouse cursor as viewers receive it, and its two byte forms.

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace vh::host {

inline constexpr uint8_t kCursorStateHidden = 0;
inline constexpr uint8_t kCursorStateShape = 1;
inline constexpr uint8_t kCursorStateNoInfo = 2;  // only ever received

inline constexpr uint16_t kMaxCursorSide = 64;   // shapes as read and sent over WebSocket
inline constexpr uint16_t kUdpCursorSide = 32;   // shapes sent to UDP peers
inline constexpr size_t kCursorHeaderBytes = 9;  // state, hot spot, size
inline constexpr uint8_t kCursorWsMessageType = 5;

struct CursorShapePacket {
    std::vector<uint8_t> bgra;  // top-down rows, B G R A, straight alpha
    uint16_t hot_x = 0;
    uint16_t hot_y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    bool visible = false;
    uint8_t state = kCursorStateHidden;

    static CursorShapePacket hidden() { return {}; }

    // Payload of packet kind 15: state byte, hot spot and size (little-endian
    // u16 each), then width x height x 4 pixel bytes.
    std::vector<uint8_t> to_udp_payload() const;
    // Binary WebSocket message: the type byte 5, then the UDP form.
    std::vector<uint8_t> to_ws_bytes() const;
    // Reads the UDP form (or a WebSocket message after its type byte).
    static Result<CursorShapePacket> from_udp_payload(std::span<const uint8_t> payload);

    // A copy no side of which exceeds `max_side` pixels; hidden shapes and
    // shapes already small enough come back unchanged.
    CursorShapePacket downscaled_to(uint16_t max_side = kUdpCursorSide) const;

    bool operator==(const CursorShapePacket&) const = default;
};

struct DownscaledCursor {
    std::vector<uint8_t> bgra;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t hot_x = 0;
    uint16_t hot_y = 0;
};

// Nearest-neighbour reduction so that neither side exceeds `limit`; the hot
// spot follows and always lies inside the result. `bgra` holds width x
// height x 4 bytes.
DownscaledCursor downscale_cursor_bgra(std::span<const uint8_t> bgra, uint16_t width,
                                       uint16_t height, uint16_t hot_x, uint16_t hot_y,
                                       uint16_t limit);

}  // namespace vh::host
