#pragma once
// The session's receive loop ("vellharbor-udp-rx"): the only reader of the
// session socket. It takes STUN answers, registers viewers on their hello,
// answers pings, resends what NACKs ask for from the resend cache, and hands
// input, pads, clipboard text and live settings to the engine.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "host/host_engine.hpp"
#include "host/udp_hello.hpp"

namespace vh::host {

struct UdpRxInputs {
    std::string pin;  // the session PIN as the session uses it (blank = none)
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<platform::UdpSocket> socket;  // 25 ms receive time-out
    protocol::SessionCipher cipher;
};

inline constexpr std::chrono::seconds kPeerSilenceLimit{45};
inline constexpr uint64_t kLossWindowUs = 8'000'000;

// Runs until the engine's stop flag is set.
void run_udp_receive_loop(UdpRxInputs inputs);
Result<std::thread> spawn_udp_receive_loop(UdpRxInputs inputs);

}  // namespace vh::host
