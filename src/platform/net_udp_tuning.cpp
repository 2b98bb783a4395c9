#include "platform/net_udp_tuning.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

namespace vh::platform {
namespace {

void set_buffer(int fd, int force_option, int option) {
    const int size = kStreamingUdpBufferBytes;
    // The forcing variant passes the system-wide cap where the process holds
    // CAP_NET_ADMIN; otherwise the plain one gets as much as the cap allows.
    if (setsockopt(fd, SOL_SOCKET, force_option, &size, sizeof size) == 0) return;
    setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
}

int read_option(int fd, int option) {
    int value = 0;
    socklen_t len = sizeof value;
    return getsockopt(fd, SOL_SOCKET, option, &value, &len) == 0 ? value : 0;
}

}  // namespace

UdpBufferSizes tune_udp_socket_buffers(int fd) {
    set_buffer(fd, SO_RCVBUFFORCE, SO_RCVBUF);
    set_buffer(fd, SO_SNDBUFFORCE, SO_SNDBUF);
    // An unconnected Linux UDP socket reports ICMP errors only with IP_RECVERR;
    // keeping it off means a peer's closed port never fails our receive loop.
    const int off = 0;
    setsockopt(fd, IPPROTO_IP, IP_RECVERR, &off, sizeof off);
    return {read_option(fd, SO_RCVBUF), read_option(fd, SO_SNDBUF)};
}

}  // namespace vh::platform
