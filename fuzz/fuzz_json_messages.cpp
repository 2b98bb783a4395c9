// The JSON and WebSocket message readers on any byte string. Whatever reads
// must write back to text that reads as the same value.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "protocol/input_event.hpp"
#include "protocol/live_config.hpp"
#include "protocol/rumble_message.hpp"
#include "protocol/ws_media.hpp"

using namespace vh::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    // A reader that rejects the input just skips its block; only a broken round trip aborts.
    // Values are compared, not bytes, so input spaced differently from the writer's output still
    // passes.
    if (auto event = parse_mouse_kb_event(bytes)) {
        auto again = parse_mouse_kb_event(write_mouse_kb_event(*event));
        if (!again || !(*again == *event)) std::abort();
    }
    if (auto update = parse_live_config_update(bytes)) {
        auto again = parse_live_config_update(write_live_config_update(*update));
        if (!again || !(*again == *update)) std::abort();
    }
    if (auto rumble = parse_rumble_message(bytes)) {
        auto again = parse_rumble_message(write_rumble_message(*rumble));
        if (!again || !(*again == *rumble)) std::abort();
    }

    // An echo reply must be as long as the request and start with byte 4; a 9-byte request needs a
    // 9-byte reply.
    if (auto message = read_ws_viewer_message(bytes)) {
        if (auto* echo = std::get_if<WsEchoRequestMessage>(&*message)) {
            if (echo->reply.size() != size || echo->reply[0] != 4) std::abort();
        }
    }
    // The same bytes are read under both settings of the flag. Writing the frame back must give
    // the input's length, so a reader that silently dropped trailing bytes would abort here.
    for (bool udp : {false, true}) {
        if (auto message = read_ws_host_message(bytes, udp)) {
            if (auto* video = std::get_if<WsVideoFrameMessage>(&*message)) {
                if (write_ws_video_frame(video->frame).size() != size) std::abort();
            }
        }
    }
    return 0;
}
