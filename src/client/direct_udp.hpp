#pragma once
// The direct UDP transport: hello, pings, keyframe requests, NACKs, input,
// settings, clipboard and pad records out; video, audio, cursor shapes,
// rights, rumble, pongs and clipboard in, over one socket connected to the
// host. Falls back to the host's WebSocket when nothing valid arrives within
// 700 ms of the first hello. Until something arrives the same hello goes out
// again every 100 ms: the host takes a viewer on only by a hello it accepted,
// so one lost datagram would otherwise cost the direct path. The loop waits
// for datagrams up to 2 ms at a time; queued input ends the wait at once.
// A host that answered and then stays silent past the silence limit (it
// answers pings every 500 ms while it is there) has gone: the session ends
// as lost, and the network thread says so and starts over with a hello.

#include <chrono>

#include "client/connect_target.hpp"
#include "client/transport_context.hpp"

namespace vh::client {

inline constexpr std::chrono::milliseconds kUdpFallBackAfter{700};
inline constexpr std::chrono::milliseconds kUdpHelloRepeatInterval{100};
inline constexpr std::chrono::milliseconds kUdpPingInterval{500};
inline constexpr std::chrono::milliseconds kUdpKeyframeInterval{400};
inline constexpr std::chrono::milliseconds kUdpReceiveTimeout{2};
inline constexpr int kUdpReceivesPerPass = 64;

// The timing rules of one direct session, on the caller's clock.
struct DirectUdpTimers {
    explicit DirectUdpTimers(ViewerClock::time_point now)
        : loop_start(now),
          last_hello(now),
          last_ping(now),
          last_keyframe_request(now),
          last_pad_poll(now) {}

    ViewerClock::time_point loop_start, last_hello, last_ping, last_keyframe_request, last_pad_poll;
    ViewerClock::time_point last_packet{};
    bool packet_received = false;

    void on_packet(ViewerClock::time_point now) {
        packet_received = true;
        last_packet = now;
    }
    // Once the host has answered: nothing valid for longer than `limit`.
    bool host_gone(ViewerClock::time_point now, std::chrono::milliseconds limit) const;

    // Nothing valid more than 700 ms after the loop started.
    bool fall_back_due(ViewerClock::time_point now) const;
    // Each restarts its interval when it answers yes.
    // The hello again, every 100 ms until the first valid packet; never from
    // the fall-back limit on, so the fall-back comes when it always did.
    bool take_hello_repeat(ViewerClock::time_point now);
    bool take_ping(ViewerClock::time_point now);
    // Every 400 ms until video shows; afterwards (or in between) whenever
    // `need_keyframe` was set, which this swaps back.
    bool take_keyframe_request(ViewerClock::time_point now, bool video_started,
                               std::atomic<bool>& need_keyframe);
    bool take_pad_poll(ViewerClock::time_point now, std::atomic<bool>& force_pad_poll);
};

enum class UdpSessionEnd { stopped, fall_back, restart, lost };

// One session with the host at `target`; `fall_back` when the socket could
// not be set up or the host never answered, `restart` when the connection's
// packet counter ran out (a fresh session then begins with a fresh counter),
// `lost` when the host answered and then went silent.
UdpSessionEnd run_direct_udp_session(const DirectTarget& target, TransportContext& ctx);

// The WebSocket the direct transport falls back to: the host's web server,
// /ws/stream with the PIN percent-encoded, label "WS-Fallback", no TLS.
WsEndpoint fall_back_endpoint(const DirectTarget& target);

}  // namespace vh::client
