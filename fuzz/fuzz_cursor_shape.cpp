// The host's cursor shape as a viewer receives it: the UDP payload of packet
// kind 15, and the WebSocket message of type 5 that carries the same form.
//
// Invariants: a shape that reads holds exactly width x height x 4 pixel bytes,
// at most 64 pixels a side, with the hot spot inside; it writes back to a
// payload that reads as the same shape; its UDP-sized copy keeps within 32
// pixels a side with the hot spot inside.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "host/cursor_shape.hpp"
#include "protocol/ws_media.hpp"

using namespace vh::host;

namespace {

void check_shape(const CursorShapePacket& shape) {
    if (shape.state > kCursorStateNoInfo) std::abort();
    if (shape.visible != (shape.state == kCursorStateShape)) std::abort();
    if (shape.bgra.size() != size_t{shape.width} * shape.height * 4) std::abort();
    if (shape.width > kMaxCursorSide || shape.height > kMaxCursorSide) std::abort();
    if (shape.width != 0 && (shape.hot_x >= shape.width || shape.hot_y >= shape.height))
        std::abort();
}

void check_payload(std::span<const uint8_t> payload) {
    auto shape = CursorShapePacket::from_udp_payload(payload);
    if (!shape) return;
    check_shape(*shape);
    const auto again = CursorShapePacket::from_udp_payload(shape->to_udp_payload());
    if (!again || !(*again == *shape)) std::abort();
    const auto ws = shape->to_ws_bytes();
    if (ws.empty() || ws[0] != kCursorWsMessageType) std::abort();

    const CursorShapePacket small = shape->downscaled_to(kUdpCursorSide);
    check_shape(small);
    if (small.width > kUdpCursorSide || small.height > kUdpCursorSide) std::abort();
    if ((small.width == 0) != (shape->width == 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    check_payload(bytes);
    for (bool udp : {false, true}) {
        auto message = vh::protocol::read_ws_host_message(bytes, udp);
        if (!message) continue;
        if (auto* cursor = std::get_if<vh::protocol::WsCursorShapeMessage>(&*message)) {
            if (cursor->cursor_udp_form.data() != data + 1) std::abort();
            check_payload(cursor->cursor_udp_form);
        }
    }
    return 0;
}
