#pragma once
// Debian's STUN server (coturn's turnserver in STUN-only mode) answering on two
// free loopback ports, standing in for the two public STUN servers.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/process_spawn.hpp"
#include "platform/udp_socket.hpp"
#include "reach/temp_dir.hpp"
#include "util/endpoints.hpp"

namespace vh::testing {

inline constexpr const char* kTurnServerPath = "/usr/bin/turnserver";

class LoopbackStunServer {
  public:
    LoopbackStunServer();
    // The coturn package, listed in scripts/packages/stun.txt.
    static bool installed();
    bool started() const { return !servers_.empty(); }
    // Both listening ports, as the settings would name them.
    const std::vector<HostPort>& servers() const { return servers_; }

  private:
    test::TempDir dir_;
    std::optional<platform::ChildProcess> process_;
    std::vector<HostPort> servers_;
};

// A UDP port that was free a moment ago.
uint16_t free_udp_port();

// The next datagram on `socket` within `timeout`, or none.
std::optional<std::vector<uint8_t>> receive_within(platform::UdpSocket& socket,
                                                   std::chrono::milliseconds timeout,
                                                   platform::UdpAddress* from = nullptr);

}  // namespace vh::testing
