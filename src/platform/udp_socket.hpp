#pragma once
// UDP sockets for the media session, the LAN beacon and STUN: bind, send to an
// address, receive with a time-out so that a thread can notice its stop flag.
// The time-out is waited out on poll's high-resolution timer: the socket's
// own SO_RCVTIMEO is counted in scheduler ticks, which made a 2 ms wait last
// 5 to 13 ms and every loop paced by it several times slower than meant.
// One socket may be used by several threads at once (each send and receive is
// one system call); it is shared by reference count, so a sender that copied
// the pointer keeps the descriptor valid until its send is over.

#include <array>
#include <atomic>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vh::platform {

// An IPv4 or IPv6 address with a port, comparable so that it can key a map.
struct UdpAddress {
    bool v6 = false;
    std::array<uint8_t, 16> ip{};  // IPv4 in the first four bytes
    uint16_t port = 0;

    static UdpAddress ipv4(std::array<uint8_t, 4> octets, uint16_t port);
    static UdpAddress loopback_v4(uint16_t port) { return ipv4({127, 0, 0, 1}, port); }
    // "a.b.c.d:port" or "[v6]:port"; none for anything else.
    static std::optional<UdpAddress> parse(std::string_view text);

    std::array<uint8_t, 4> v4_octets() const { return {ip[0], ip[1], ip[2], ip[3]}; }
    std::string ip_text() const;    // "a.b.c.d" or the IPv6 text
    std::string to_string() const;  // "a.b.c.d:port" or "[v6]:port"

    auto operator<=>(const UdpAddress&) const = default;
};

struct UdpReceive {
    enum class Kind { data, timed_out, error } kind = Kind::error;
    std::size_t bytes = 0;
    UdpAddress from;
    std::string error;  // the system's text, for `error`
};

class UdpSocket {
  public:
    // A close-on-exec IPv4 socket bound to `local` ("0.0.0.0:9792"; port 0
    // picks a free one). The failure text is the system's own.
    static Result<std::shared_ptr<UdpSocket>> bind(const UdpAddress& local);
    // The same with SO_REUSEADDR set first, for a port that several processes
    // of this machine listen on: each of them hears every broadcast datagram
    // (a unicast datagram still reaches only one).
    static Result<std::shared_ptr<UdpSocket>> bind_shared(const UdpAddress& local);

    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int native() const { return fd_; }
    std::optional<UdpAddress> local_address() const;

    Status set_broadcast(bool on);
    // How long receive() waits; zero (the start) waits for ever.
    Status set_receive_timeout(std::chrono::milliseconds timeout);

    Status send_to(std::span<const uint8_t> bytes, const UdpAddress& to);
    // Waits for one datagram up to the receive time-out. A datagram longer
    // than the buffer is cut, and `bytes` still tells its whole length.
    UdpReceive receive(std::span<uint8_t> buffer);

  private:
    explicit UdpSocket(int fd) : fd_(fd) {}
    static Result<std::shared_ptr<UdpSocket>> bind_with(const UdpAddress& local, bool shared);
    int fd_ = -1;
    std::atomic<int64_t> receive_timeout_ms_{0};
};

}  // namespace vh::platform
