#pragma once
// The media packet kinds and what each side accepts. The numbers are the wire
// values; both ends must agree on them.

#include <cstddef>
#include <cstdint>

namespace vh::protocol {

enum class PacketKind : std::uint8_t {
    VideoData = 1,        // host -> viewer: one video data fragment
    VideoParity = 2,      // host -> viewer: one XOR parity fragment
    Audio = 3,            // host -> viewer: one audio packet
    PadState = 4,         // viewer -> host: one 18-byte pad-state record
    MouseKb = 5,          // viewer -> host: one MouseKbEvent as JSON
    Rumble = 6,           // host -> viewer: {"slot","large_motor","small_motor"} JSON
    Ping = 7,             // viewer -> host: u32 round-trip estimate (us), or "P" probe
    Pong = 8,             // host -> viewer: the ping payload echoed, or "PUNCH"
    KeyframeRequest = 9,  // viewer -> host: the single byte "K"
    Nack = 10,            // viewer -> host: u32 frame_id, u16 n, n u16 indices
    LiveConfig = 11,      // viewer -> host: one LiveConfigUpdate as JSON
    Hello = 12,           // viewer -> host: the PIN in clear (never sealed)
    HelloOk = 13,         // host -> viewer: "OK" (never sealed)
    Reserved = 14,        // nobody sends it; never sealed, always dropped
    CursorShape = 15,     // host -> viewer: one cursor shape, UDP form
    Rights = 16,          // host -> viewer: [gamepad, keyboard, mouse]
    Clipboard = 17,       // both ways: clipboard text, UTF-8
};

inline constexpr std::uint8_t kind_value(PacketKind kind) {
    return static_cast<std::uint8_t>(kind);
}

inline constexpr std::uint8_t kMinPacketKind = 1;
inline constexpr std::uint8_t kMaxPacketKind = 17;

// Receive buffer sizes: a packet to the host must fit 4096 bytes, one to a
// viewer 16384 bytes.
inline constexpr std::size_t kHostReceiveBufferSize = 4096;
inline constexpr std::size_t kViewerReceiveBufferSize = 16384;

// Clipboard text limits per sending side (kind 17).
inline constexpr std::size_t kHostClipboardMaxBytes = 1100;
inline constexpr std::size_t kViewerClipboardMaxBytes = 1400;

// Hello, hello answer and the reserved kind travel in clear even with a cipher:
// the hello carries the PIN that the key comes from.
inline constexpr bool is_sealed_kind(std::uint8_t kind) {
    return kind != 12 && kind != 13 && kind != 14;
}

// Kinds a host acts on; every other kind reaching a host is dropped.
inline constexpr bool host_accepts_kind(std::uint8_t kind) {
    switch (kind) {
        case 4:
        case 5:
        case 7:
        case 9:
        case 10:
        case 11:
        case 12:
        case 17:
            return true;
        default:
            return false;
    }
}

// Kinds a native viewer acts on; every other kind reaching a viewer is dropped.
inline constexpr bool viewer_accepts_kind(std::uint8_t kind) {
    switch (kind) {
        case 1:
        case 2:
        case 3:
        case 6:
        case 8:
        case 15:
        case 16:
        case 17:
            return true;
        default:
            return false;
    }
}

}  // namespace vh::protocol
