#pragma once
// The text messages of a /ws/stream session: what a viewer sends, read into
// typed commands at the edge, and what the session writes, built with keys in
// ascending byte order (the two error texts are fixed, "type" first).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gamepads/gamepad_state.hpp"
#include "host/host_records.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/input_event.hpp"
#include "protocol/live_config.hpp"

namespace vh::web_server {

// A wrong or missing PIN (66 bytes); the connection then drops.
inline constexpr std::string_view kInvalidPinText =
    R"json({"type":"error","message":"Sai mã PIN kết nối (Invalid PIN)"})json";
// A kicked viewer's last message (82 bytes).
std::string kick_text();

// ---- viewer to host -----------------------------------------------------

struct ViewerKeyframeRequest {};  // "pli"
struct ViewerPing {
    std::optional<float> rtt_ms;  // "rtt_ms" when it is a number
    nlohmann::json t;             // "t" as sent, 0 when absent
};
struct ViewerGamepad {
    gamepads::UniversalGamepadState state;
};
struct ViewerMouseKb {
    protocol::MouseKbEvent event;
};
struct ViewerClipboard {
    std::string text;
};
struct ViewerP2pOffer {
    std::vector<platform::UdpAddress> candidates;  // of the first eight elements
    bool include_loopback = false;                 // one of them is a loopback address
};
struct ViewerLiveConfig {
    protocol::LiveConfigUpdate update;
};
struct ViewerVideoMode {
    bool paused = false;  // only "enabled": false pauses
};
using ViewerText = std::variant<ViewerKeyframeRequest, ViewerPing, ViewerGamepad, ViewerMouseKb,
                                ViewerClipboard, ViewerP2pOffer, ViewerLiveConfig, ViewerVideoMode>;

// None when the session ignores the text: not a JSON object, no string
// "type", a type it does not know, or a field that does not read.
std::optional<ViewerText> read_viewer_text(std::string_view text);

// At most this many offered candidates are looked at.
inline constexpr std::size_t kMaxP2pOfferCandidates = 8;

// ---- host to viewer -----------------------------------------------------

// The session's first text: the rights, the configured display and how many
// displays there are.
std::string start_permissions_text(uint64_t active_display, std::size_t displays,
                                   const host::PeerPermissions& rights);
std::string permissions_text(const host::PeerControlPermissions& change);
std::string clipboard_text(std::string_view text);
std::string pong_text(const nlohmann::json& t);
std::string p2p_answer_text(const std::vector<platform::UdpAddress>& candidates, uint64_t peer_id,
                            uint16_t udp_port);

}  // namespace vh::web_server
