#pragma once
// Blocking TCP client sockets with time-outs, for small request/answer
// protocols. Every send uses MSG_NOSIGNAL, so a peer that closes early gives
// an error value instead of SIGPIPE.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// The system resolver's answer for a TCP service, in its order (IPv4 and
// IPv6). The failure text is the resolver's own message.
Result<std::vector<SocketAddress>> resolve_tcp(const std::string& host, std::uint16_t port);

struct ReceiveResult {
    enum class Kind { data, closed, timed_out, error } kind;
    std::size_t bytes = 0;
    std::string error;  // the system's text, for `error` and `timed_out`
};

class TcpSocket {
  public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : fd_(fd) {}
    TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket() { close(); }

    bool valid() const { return fd_ >= 0; }
    int native() const { return fd_; }
    void close();

    // Receive and send time-outs (SO_RCVTIMEO / SO_SNDTIMEO); false on failure.
    bool set_receive_timeout(std::chrono::milliseconds timeout);
    bool set_send_timeout(std::chrono::milliseconds timeout);
    bool set_no_delay(bool on);

    // Sends every byte or fails with the system's error text.
    Status send_all(std::span<const std::uint8_t> bytes);
    ReceiveResult receive_some(std::uint8_t* buffer, std::size_t capacity);
    // Exactly `count` bytes; an early end of stream fails with
    // "failed to fill whole buffer".
    Result<std::vector<std::uint8_t>> receive_exact(std::size_t count);

  private:
    int fd_ = -1;
};

// One non-blocking connect, waited for at most `timeout`.
Result<TcpSocket> connect_tcp(const SocketAddress& address, std::chrono::nanoseconds timeout);

}  // namespace vh::platform
