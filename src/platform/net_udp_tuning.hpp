#pragma once
// Socket settings for high-rate UDP streaming.

namespace vh::platform {

// The buffer sizes the kernel reports after tuning. Linux reports twice the
// usable size (it counts its own bookkeeping) and caps the request at
// net.core.rmem_max / wmem_max unless the process may override the caps.
struct UdpBufferSizes {
    int receive_bytes = 0;
    int send_bytes = 0;
};

inline constexpr int kStreamingUdpBufferBytes = 4 * 1024 * 1024;

// Asks for 4 MiB receive and send buffers on the UDP socket `fd` and makes
// sure ICMP port-unreachable answers are not reported as receive errors; then
// reads back what was granted. Failures leave the socket as it was.
UdpBufferSizes tune_udp_socket_buffers(int fd);

}  // namespace vh::platform
