#pragma once
// The send thread of one WebSocket session: input, settings, clipboard and
// pad records from the viewer, pings with the measured round trip, and
// keyframe requests until video flows, each over the WebSocket or, while the
// P2P thread has moved the media to UDP, as sealed packets to the host.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "client/transport_context.hpp"
#include "client/ws_session.hpp"
#include "protocol/input_event.hpp"
#include "protocol/live_config.hpp"

namespace vh::platform {
class UdpPeerSocket;
}

namespace vh::client {

inline constexpr std::chrono::milliseconds kSendInputWait{2};
inline constexpr std::chrono::milliseconds kWsPingInterval{600};
inline constexpr std::chrono::milliseconds kP2pPingInterval{500};
inline constexpr std::chrono::milliseconds kWsPliInterval{400};
inline constexpr std::chrono::milliseconds kCodecKickAfter{2200};
inline constexpr std::chrono::milliseconds kCodecKickRepeat{6000};
inline constexpr std::chrono::milliseconds kCodecKickSecondHalf{140};
inline constexpr size_t kP2pClipboardMaxBytes = 1100;

inline constexpr std::string_view kPliText = R"({"type":"pli"})";
inline constexpr std::string_view kCodecKickJpeg =
    R"({"type":"live_config","config":{"codec":2,"request_keyframe":true}})";
inline constexpr std::string_view kCodecKickH264 =
    R"({"type":"live_config","config":{"codec":1,"request_keyframe":true}})";

// The send thread's timing rules, on the caller's clock.
struct WsSendSchedule {
    explicit WsSendSchedule(ViewerClock::time_point now)
        : start(now), last_ping(now), last_pli(now), last_pad_poll(now) {}

    ViewerClock::time_point start, last_ping, last_pli, last_pad_poll;
    bool kicked = false;  // a codec kick was sent at last_kick
    ViewerClock::time_point last_kick{};
    bool kick_pending = false;  // its second half is due at kick_deadline
    ViewerClock::time_point kick_deadline{};

    // Every 600 ms over the WebSocket, every 500 ms while UDP media runs.
    bool take_ping(ViewerClock::time_point now, bool udp_peer);
    // The second message of a codec kick, 140 ms after the first.
    bool take_kick_second_half(ViewerClock::time_point now);
    // Every 400 ms until video shows, else once per setting of need_keyframe.
    bool take_pli(ViewerClock::time_point now, bool video_started,
                  std::atomic<bool>& need_keyframe);
    // From 2.2 s after the start while no video shows, every 6 s.
    bool take_kick(ViewerClock::time_point now, bool video_started);
    bool take_pad_poll(ViewerClock::time_point now, std::atomic<bool>& force_pad_poll);
};

// The WebSocket text forms (object members in alphabetical order).
std::string ws_mouse_kb_text(const protocol::MouseKbEvent& event);
std::string ws_live_config_text(const protocol::LiveConfigUpdate& update);
std::string ws_clipboard_text(std::string_view text);
// {"type":"ping","t":<unix ms>,"rtt_ms":<one decimal>}
std::string ws_ping_text(uint64_t unix_ms, float rtt_ms);

// The thread body. `socket` is the session socket's second descriptor, or none.
void run_ws_send_loop(WsSession& session, TransportContext& ctx,
                      std::shared_ptr<platform::UdpPeerSocket> socket);

}  // namespace vh::client
