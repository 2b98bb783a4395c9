#include "protocol/ws_media.hpp"

#include <algorithm>
#include <cstring>

#include "protocol/byte_order.hpp"

namespace vh::protocol {
namespace {

std::vector<std::uint8_t> prefixed(std::uint8_t type, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out(1 + body.size());
    out[0] = type;
    if (!body.empty()) std::memcpy(out.data() + 1, body.data(), body.size());
    return out;
}

}  // namespace

std::vector<std::uint8_t> write_ws_video_frame(const EncodedVideoFrame& frame) {
    std::vector<std::uint8_t> out(kWsVideoHeaderSize + frame.data.size());
    std::uint8_t* p = out.data();
    p[0] = kWsVideoFrame;
    p[1] = frame.codec;
    p[2] = frame.is_keyframe ? 1 : 0;
    store_u16(p + 3, frame.width);
    store_u16(p + 5, frame.height);
    store_u32(p + 7, frame.frame_id);
    store_u64(p + 11, frame.timestamp_us);
    if (!frame.data.empty())
        std::memcpy(p + kWsVideoHeaderSize, frame.data.data(), frame.data.size());
    return out;
}

std::vector<std::uint8_t> write_ws_audio_packet(std::span<const std::uint8_t> audio_packet) {
    return prefixed(kWsAudioPacket, audio_packet);
}

std::array<std::uint8_t, 4> write_ws_rumble(std::uint8_t pad_index, std::uint8_t large_motor,
                                            std::uint8_t small_motor) {
    return {kWsRumble, pad_index, large_motor, small_motor};
}

std::vector<std::uint8_t> write_ws_echo_reply(std::span<const std::uint8_t> echo_request) {
    return prefixed(kWsEchoReply, echo_request.empty() ? echo_request : echo_request.subspan(1));
}

std::vector<std::uint8_t> write_ws_cursor_shape(std::span<const std::uint8_t> cursor_udp_form) {
    return prefixed(kWsCursorShape, cursor_udp_form);
}

std::array<std::uint8_t, 1 + kPadStateRecordSize> write_ws_pad_state(
    std::span<const std::uint8_t, kPadStateRecordSize> record) {
    std::array<std::uint8_t, 1 + kPadStateRecordSize> out{};
    out[0] = kWsPadState;
    std::copy(record.begin(), record.end(), out.begin() + 1);
    return out;
}

std::vector<std::uint8_t> write_ws_input_event(const MouseKbEvent& event) {
    const std::string json = write_mouse_kb_event(event);
    return prefixed(kWsInputEvent,
                    std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

std::vector<std::uint8_t> write_ws_echo_request(std::span<const std::uint8_t> payload) {
    return prefixed(kWsEchoRequest, payload);
}

std::array<std::uint8_t, 1> write_ws_keyframe_request() {
    return {kWsKeyframeRequest};
}

std::optional<HostToViewerMessage> read_ws_host_message(std::span<const std::uint8_t> message,
                                                        bool udp_media_running) {
    if (message.empty()) return std::nullopt;
    const std::uint8_t* p = message.data();
    switch (p[0]) {
        case kWsVideoFrame: {
            if (message.size() < kWsVideoHeaderSize + 1 || udp_media_running) return std::nullopt;
            WsVideoFrameMessage m;
            m.frame.codec = p[1];
            m.frame.is_keyframe = (p[2] & 1) != 0;
            m.frame.width = load_u16(p + 3);
            m.frame.height = load_u16(p + 5);
            m.frame.frame_id = load_u32(p + 7);
            m.frame.timestamp_us = load_u64(p + 11);
            m.frame.data.assign(message.begin() + kWsVideoHeaderSize, message.end());
            return m;
        }
        case kWsAudioPacket:
            if (message.size() < 1 + kAudioPacketHeaderSize || udp_media_running)
                return std::nullopt;
            return WsAudioMessage{message.subspan(1)};
        case kWsRumble:
            if (message.size() < 4) return std::nullopt;
            return WsRumbleMessage{p[1], p[2], p[3]};
        case kWsCursorShape:
            if (message.size() < kWsCursorShapeMinSize) return std::nullopt;
            return WsCursorShapeMessage{message.subspan(1)};
        default:
            return std::nullopt;
    }
}

std::optional<ViewerToHostMessage> read_ws_viewer_message(std::span<const std::uint8_t> message) {
    if (message.empty()) return std::nullopt;
    switch (message[0]) {
        case kWsPadState: {
            if (message.size() < 1 + kPadStateRecordSize) return std::nullopt;
            WsPadStateMessage m;
            std::copy_n(message.begin() + 1, kPadStateRecordSize, m.record.begin());
            return m;
        }
        case kWsInputEvent: {
            auto event = parse_mouse_kb_event(message.subspan(1));
            if (!event) return std::nullopt;
            return WsInputEventMessage{std::move(*event)};
        }
        case kWsEchoRequest:
            return WsEchoRequestMessage{write_ws_echo_reply(message)};
        case kWsKeyframeRequest:
            return WsKeyframeRequestMessage{};
        default:
            return std::nullopt;
    }
}

}  // namespace vh::protocol
