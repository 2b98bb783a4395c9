#pragma once
// The P2P thread of one WebSocket session: it offers the viewer's addresses,
// punches towards the host's, registers with the host over UDP and, once a
// whole video frame arrives that way, moves the session's media to direct
// UDP (and back to the WebSocket when UDP goes quiet).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/transport_context.hpp"
#include "client/ws_session.hpp"
#include "platform/udp_socket.hpp"

namespace vh::platform {
class UdpPeerSocket;
}

namespace vh::client {

inline constexpr std::chrono::milliseconds kProbeFastInterval{80};
inline constexpr std::chrono::seconds kProbeSlowInterval{12};
inline constexpr uint32_t kFastProbeCycles = 18;
inline constexpr std::chrono::milliseconds kConfirmLimit{2500};
inline constexpr std::chrono::milliseconds kUdpQuietLimit{1500};
inline constexpr std::chrono::seconds kHoldOff{15};
inline constexpr std::chrono::milliseconds kConfirmKeyframeInterval{350};
inline constexpr std::chrono::milliseconds kP2pKeyframeInterval{400};
inline constexpr std::chrono::milliseconds kStunWait{450};
inline constexpr std::chrono::milliseconds kStunReceiveTimeout{60};
inline constexpr std::chrono::milliseconds kP2pReceiveTimeout{4};
inline constexpr int kP2pReceivesPerPass = 96;
inline constexpr size_t kMaxCandidates = 8;
inline constexpr size_t kMaxLocalCandidates = 7;

inline constexpr std::string_view kP2pLabelSuffix = "\xE2\x9A\xA1P2P-UDP";  // "⚡P2P-UDP"
inline constexpr std::string_view kWsVideoOff = R"({"type":"ws_video_mode","enabled":false})";
inline constexpr std::string_view kWsVideoOn = R"({"type":"ws_video_mode","enabled":true})";

struct P2pStart {
    std::string label;  // the endpoint's transport label
    std::string pin;
    std::shared_ptr<platform::UdpPeerSocket> socket;
    bool loopback = false;  // the host is this machine
};

// The viewer's candidates: "127.0.0.1:{port}" first for a loopback host, then
// LAN and VPN addresses (at most 7 in all, no 127.x or 0.0.0.0, no
// duplicates), then the STUN address when one came.
std::vector<std::string> gather_p2p_candidates(uint16_t local_port, bool loopback,
                                               const host::LocalIpv4Lists& lists,
                                               const std::optional<std::string>& stun_address);

// {"candidates":[...],"type":"p2p_offer"}
std::string p2p_offer_text(const std::vector<std::string>& candidates);

// The PIN's bytes, then a 0 byte and the peer id in decimal when it is not 0.
std::vector<uint8_t> p2p_hello_payload(std::string_view pin, uint64_t peer_id);

// The P2P thread's states and timing rules, on the caller's clock.
struct P2pState {
    explicit P2pState(ViewerClock::time_point now)
        : first_seen(now),
          last_frame(now),
          last_probe(now - std::chrono::seconds(1)),
          last_ping(now),
          last_keyframe_request(now - std::chrono::seconds(1)) {}

    bool udp_media = false;
    std::optional<platform::UdpAddress> responding;  // while not in UDP media
    ViewerClock::time_point first_seen, last_frame;
    std::optional<ViewerClock::time_point> hold_off;
    uint32_t probe_cycles = 0;
    ViewerClock::time_point last_probe, last_ping, last_keyframe_request;

    bool hold_off_running(ViewerClock::time_point now) const { return hold_off && now < *hold_off; }
    bool udp_quiet(ViewerClock::time_point now) const {
        return udp_media && now - last_frame > kUdpQuietLimit;
    }
    bool confirming() const { return !udp_media && responding.has_value(); }
    bool confirm_expired(ViewerClock::time_point now) const {
        return confirming() && now - first_seen > kConfirmLimit;
    }
    // 18 cycles 80 ms apart, then one every 12 s; counts the cycle.
    bool take_probe_cycle(ViewerClock::time_point now);
    bool take_ping(ViewerClock::time_point now);
    bool take_keyframe_request(ViewerClock::time_point now, std::chrono::milliseconds interval);
    // An authenticated packet that is not a punch, from `from`.
    void saw_packet(const platform::UdpAddress& from, ViewerClock::time_point now);
    // UDP went quiet in UDP media, or confirming found no frame: 15 s of rest.
    void rest(ViewerClock::time_point now);
};

void run_ws_p2p_loop(P2pStart start, WsSession& session, TransportContext& ctx);

}  // namespace vh::client
