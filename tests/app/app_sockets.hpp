#pragma once
// Loopback sockets for the executable's tests: ports held by the test, a
// free port to hand the child, and waiting for the child to listen.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace vh::testing {

// A socket bound to 0.0.0.0:port (0: any), closed on destruction; without
// SO_REUSEADDR, so nobody else can bind the port while it lives.
class HeldPort {
  public:
    HeldPort(int type, uint16_t port) {
        fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close();
            return;
        }
        if (type == SOCK_STREAM) ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~HeldPort() { close(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    bool held() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A TCP port nobody listens on right now.
inline uint16_t free_tcp_port() {
    HeldPort probe(SOCK_STREAM, 0);
    return probe.port();
}

inline bool port_bindable(int type, uint16_t port) {
    HeldPort probe(type, port);
    return probe.held();
}

inline bool tcp_accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

}  // namespace vh::testing
