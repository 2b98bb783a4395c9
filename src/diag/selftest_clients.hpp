#pragma once
// The self-test's blocking viewer clients. Each runs on one thread of the
// runtime's blocking pool, does one job against a host of this process, and
// returns a small report or a failure text; nothing outlives the call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/connect_target.hpp"
#include "diag/selftest_helpers.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/frame_assembler.hpp"
#include "protocol/packet.hpp"
#include "util/result.hpp"

namespace vh::selftest {

struct UdpLossReport {
    uint64_t frames = 0;    // complete frames the assembler delivered
    uint64_t repaired = 0;  // fragments it rebuilt from parity
    float rtt_ms = 0;       // from the last pong; 0 without one
};

struct WsProbeReport {
    uint64_t frames = 0;  // video messages
    bool pong_ok = false;
    std::optional<SpsProfile> sps;
};

struct P2pProbeReport {
    bool punch_seen = false;
    bool auth_ok = false;
    uint64_t frames = 0;
};

// What the loss probe does with each opened packet: data fragments counted
// and every one that loss_probe_drops() names left out, the rest and the
// parity fragments into the assembler, pongs timed.
struct LossProbeFeed {
    protocol::FrameAssembler assembler;
    uint64_t data_fragments = 0;
    uint64_t dropped = 0;
    uint64_t frames = 0;
    float rtt_ms = 0;

    void on_packet(const protocol::DecodedPacket& packet, uint64_t now_us,
                   protocol::FrameAssembler::TimePoint now);
    UdpLossReport report() const { return {frames, assembler.repaired_fragments(), rtt_ms}; }
};

// Check 6: hello and a two-way ping to 127.0.0.1:{port}, then up to 30
// frames or 4 s of video with one data fragment in ten dropped.
Result<UdpLossReport> udp_loss_probe(uint16_t port, const std::string& pin);

// Check 7: a WinHTTP viewer on the loopback host for up to 3 s: a keyframe
// request and a float ping; counts video messages, checks the pong, finds the SPS.
Result<WsProbeReport> ws_local_probe(const client::WsEndpoint& endpoint, bool h264_expected);

using ProbeSleep = std::function<void(std::chrono::milliseconds)>;
// Check 7 through the tunnel: connects up to six times 2 s apart, asks for a
// keyframe and counts video messages for up to 6 s (5 are enough).
Result<uint64_t> ws_tunnel_probe(const client::WsEndpoint& endpoint, const ProbeSleep& sleep = {});

// Check 9: the direct UDP path of an upgraded web viewer on `socket` (its
// read time-out already 80 ms): punch probes first, then hello and keyframe
// request, then frames for up to 3 s. The socket is closed with the call.
Result<P2pProbeReport> p2p_udp_probe(std::shared_ptr<platform::UdpSocket> socket,
                                     const platform::UdpAddress& host, const std::string& pin);

}  // namespace vh::selftest
