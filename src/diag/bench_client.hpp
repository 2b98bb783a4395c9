#pragma once
// The benchmark's UDP side of player B after its upgrade from the WebSocket
// session to direct UDP: it greets the host through the impairment proxy with
// its WebSocket peer id, asks for keyframes, pings, streams a synthetic pad at
// 250 records a second, reassembles and NACKs the video, hands whole frames to
// the decode thread, times the host's local rumble call, and turns its
// samples into the client statistics at the end of the window.
//
// Blocking: runs on a blocking worker for the whole window and owns one more
// thread, "vellharbor-bench-decode".

#include <cstdint>
#include <memory>
#include <string>

#include "diag/bench_client_rules.hpp"
#include "gamepads/pad_poller.hpp"
#include "host/host_engine.hpp"
#include "platform/udp_socket.hpp"
#include "util/result.hpp"

namespace vh::bench_sim {

struct BenchClientArgs {
    platform::UdpAddress proxy_addr;  // every datagram goes there
    std::string pin;
    // Bound on 127.0.0.1 with a 2 ms receive time-out; closed at the end.
    std::shared_ptr<platform::UdpSocket> socket;
    std::shared_ptr<host::HostEngine> engine;  // the ghost check reads its telemetry
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;  // the rumble-call timing
    uint64_t peer_id = 0;
    uint64_t duration_secs = 0;
    uint64_t players = 1;
};

// Fails only when the first hello cannot be sent (the system's text) or the
// decode thread cannot start ("Failed spawning bench decode thread: {}");
// everything else is absorbed and the window always runs to its end.
Result<ClientStats> run_bench_client(BenchClientArgs args);

}  // namespace vh::bench_sim
