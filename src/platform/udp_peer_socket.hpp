#pragma once
// The viewer's UDP sockets: one bound to 0.0.0.0 on a free port, either
// connected to one host (the direct transport) or sending to any address
// (the peer-to-peer path of a WebSocket session), with a second descriptor
// of the same socket for a second thread.
//
// What a receive can report is spelled out, because the transports treat
// each case differently: a connected socket reports an ICMP port-unreachable
// from the host as `refused` (ECONNREFUSED, where Windows says WSAECONNRESET),
// and a datagram longer than the buffer comes back as `truncated` so that it
// is dropped instead of being read as a shorter packet. Receive time-outs are
// waited out on poll's high-resolution timer (see udp_socket.hpp), and a
// receive can also be ended early by a WakeEvent, so a loop that sleeps on
// the socket still answers queued work at once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/udp_socket.hpp"
#include "platform/wake_event.hpp"
#include "util/result.hpp"

namespace vh::platform {

struct PeerReceive {
    enum class Kind { data, truncated, timed_out, woken, refused, error } kind = Kind::error;
    std::size_t bytes = 0;
    UdpAddress from;
    std::string error;
};

class UdpPeerSocket {
  public:
    // A close-on-exec IPv4 socket on 0.0.0.0, port chosen by the system.
    static Result<std::shared_ptr<UdpPeerSocket>> bind_any();

    ~UdpPeerSocket();
    UdpPeerSocket(const UdpPeerSocket&) = delete;
    UdpPeerSocket& operator=(const UdpPeerSocket&) = delete;

    int native() const { return fd_; }
    std::optional<UdpAddress> local_address() const;

    // A second descriptor of the same socket (dup): closing one leaves the
    // other working. Its receive time-out is its own (none to start with).
    Result<std::shared_ptr<UdpPeerSocket>> duplicate() const;

    // Fixes the peer: plain send() goes there and only its datagrams arrive.
    Status connect(const UdpAddress& peer);

    // How long receive() waits; zero (the start) waits for ever.
    Status set_receive_timeout(std::chrono::milliseconds timeout);
    std::optional<std::chrono::milliseconds> receive_timeout() const;

    Status send(std::span<const uint8_t> bytes);  // connected sockets
    Status send_to(std::span<const uint8_t> bytes, const UdpAddress& to);
    PeerReceive receive(std::span<uint8_t> buffer);
    // The same, but `woken` as soon as `wake` is rung (and until it is cleared).
    PeerReceive receive(std::span<uint8_t> buffer, const WakeEvent& wake);

  private:
    explicit UdpPeerSocket(int fd) : fd_(fd) {}
    PeerReceive receive_until(std::span<uint8_t> buffer, int wake_fd);

    int fd_ = -1;
    std::atomic<int64_t> receive_timeout_ms_{0};
};

// The resolver's UDP addresses for host and port, in its order (IPv4 and
// IPv6). The failure text is the resolver's own.
Result<std::vector<UdpAddress>> resolve_udp(const std::string& host, uint16_t port);

}  // namespace vh::platform
