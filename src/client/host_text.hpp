#pragma once
// The text messages a host sends a viewer over /ws/stream, read into typed
// values at the edge ("pong", "error", "clipboard", "p2p_answer",
// "permissions"); the transport applies them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/udp_socket.hpp"

namespace vh::client {

// "t" when it is a number above 0 (the viewer's own send time in ms).
struct HostPong {
    std::optional<double> sent_ms;
};
// The host refused the viewer; "message" when it is a string.
struct HostError {
    std::string message;
};
struct HostClipboard {
    std::string text;
};
// "peer_id" when it is a non-negative integer; the candidates among the
// first eight elements of "candidates" that read as addresses.
struct HostP2pAnswer {
    std::optional<uint64_t> peer_id;
    std::vector<platform::UdpAddress> candidates;
};
// Each right is true unless given as false; the display numbers when they are
// non-negative integers. `lists_displays`: the message has a "displays" key
// (the session's first message).
struct HostPermissions {
    bool gamepad = true;
    bool keyboard = true;
    bool mouse = true;
    std::optional<uint64_t> displays;
    std::optional<uint64_t> active_display;
    bool lists_displays = false;
};
using HostText = std::variant<HostPong, HostError, HostClipboard, HostP2pAnswer, HostPermissions>;

inline constexpr const char* kDefaultRefusalText = "Host rejected connection";
// At most this many offered host candidates are looked at.
inline constexpr std::size_t kMaxHostCandidates = 8;

// None when the viewer ignores the text: not a JSON object, no string
// "type", a type it does not know, a clipboard without a string "text".
std::optional<HostText> read_host_text(std::string_view text);

}  // namespace vh::client
