#pragma once
// The hosting configuration both diagnostics start their in-process host with.

#include <cstdint>
#include <string>

#include "host/host_records.hpp"

namespace vh::diag {

// Every setting at its default (1080p60 H.264 at 25 Mbit/s with auto bitrate, every
// guest right) except what a run on this machine needs: the run's PIN and ports,
// sound as asked, and no quick tunnel, since a diagnostic run must not reach the
// Internet.
host::HostConfig loopback_host_config(std::string pin, uint16_t http_port, uint16_t udp_port,
                                      bool enable_audio);

}  // namespace vh::diag
