#pragma once
// Binary WebSocket media messages of a /ws/stream session. The first byte
// names the type; multi-byte fields are little-endian; no packet header and
// no sealing (the WebSocket connection is the transport). Type numbers 4 and 5
// mean different things in the two directions.
//
// Payloads defined elsewhere (the audio packet, the 18-byte pad-state record,
// the cursor shape's UDP form) travel here as bytes; their own readers take
// the views these readers hand out.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "protocol/input_event.hpp"
#include "protocol/video_frame.hpp"

namespace vh::protocol {

// Host to viewer.
inline constexpr std::uint8_t kWsVideoFrame = 1;
inline constexpr std::uint8_t kWsAudioPacket = 2;
inline constexpr std::uint8_t kWsRumble = 3;
inline constexpr std::uint8_t kWsEchoReply = 4;
inline constexpr std::uint8_t kWsCursorShape = 5;
// Viewer to host.
inline constexpr std::uint8_t kWsPadState = 4;
inline constexpr std::uint8_t kWsInputEvent = 5;
inline constexpr std::uint8_t kWsEchoRequest = 7;
inline constexpr std::uint8_t kWsKeyframeRequest = 9;

inline constexpr std::size_t kWsVideoHeaderSize = 19;
inline constexpr std::size_t kPadStateRecordSize = 18;
inline constexpr std::size_t kAudioPacketHeaderSize = 8;
// A cursor shape message is read from 10 bytes on; the shape's own reader
// checks the rest.
inline constexpr std::size_t kWsCursorShapeMinSize = 10;

// --- Writing, host side --------------------------------------------------

// Type 1: codec, keyframe byte, width, height, frame_id, timestamp_us, data.
std::vector<std::uint8_t> write_ws_video_frame(const EncodedVideoFrame& frame);
// Type 2: the audio packet unchanged.
std::vector<std::uint8_t> write_ws_audio_packet(std::span<const std::uint8_t> audio_packet);
// Type 3: always 4 bytes.
std::array<std::uint8_t, 4> write_ws_rumble(std::uint8_t pad_index, std::uint8_t large_motor,
                                            std::uint8_t small_motor);
// Type 4: a viewer's type 7 message sent back with byte 0 set to 4.
std::vector<std::uint8_t> write_ws_echo_reply(std::span<const std::uint8_t> echo_request);
// Type 5: the cursor shape's UDP form, at full size.
std::vector<std::uint8_t> write_ws_cursor_shape(std::span<const std::uint8_t> cursor_udp_form);

// --- Writing, viewer side ------------------------------------------------

// Type 4: always 19 bytes.
std::array<std::uint8_t, 1 + kPadStateRecordSize> write_ws_pad_state(
    std::span<const std::uint8_t, kPadStateRecordSize> record);
// Type 5: one event as JSON.
std::vector<std::uint8_t> write_ws_input_event(const MouseKbEvent& event);
// Type 7: any payload; the host echoes it back as type 4.
std::vector<std::uint8_t> write_ws_echo_request(std::span<const std::uint8_t> payload);
// Type 9.
std::array<std::uint8_t, 1> write_ws_keyframe_request();

// --- Reading, viewer side ------------------------------------------------

struct WsVideoFrameMessage {
    EncodedVideoFrame frame;  // goes straight to the decoder, no assembler
};
struct WsAudioMessage {
    std::span<const std::uint8_t> audio_packet;  // view into the message
};
struct WsRumbleMessage {
    std::uint8_t pad_index = 0;
    std::uint8_t large_motor = 0;
    std::uint8_t small_motor = 0;
};
struct WsCursorShapeMessage {
    std::span<const std::uint8_t> cursor_udp_form;  // view into the message
};
using HostToViewerMessage =
    std::variant<WsVideoFrameMessage, WsAudioMessage, WsRumbleMessage, WsCursorShapeMessage>;

// None when the message is to be ignored: empty, too short for its type, an
// unknown type (4 included), or video and audio while the peer-to-peer UDP
// media path runs.
std::optional<HostToViewerMessage> read_ws_host_message(std::span<const std::uint8_t> message,
                                                        bool udp_media_running);

// --- Reading, host side --------------------------------------------------

struct WsPadStateMessage {
    std::array<std::uint8_t, kPadStateRecordSize> record{};
};
struct WsInputEventMessage {
    MouseKbEvent event;
};
struct WsEchoRequestMessage {
    std::vector<std::uint8_t> reply;  // ready to send: byte 0 = 4, payload unchanged
};
struct WsKeyframeRequestMessage {};
using ViewerToHostMessage = std::variant<WsPadStateMessage, WsInputEventMessage,
                                         WsEchoRequestMessage, WsKeyframeRequestMessage>;

// None when the message is to be ignored: empty, types other than 4, 5, 7 and
// 9, a pad state under 19 bytes, or an input event that does not read.
std::optional<ViewerToHostMessage> read_ws_viewer_message(std::span<const std::uint8_t> message);

}  // namespace vh::protocol
