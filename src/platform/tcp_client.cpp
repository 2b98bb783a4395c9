#include "platform/tcp_client.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vh::platform {
namespace {

std::string errno_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

timeval to_timeval(std::chrono::milliseconds timeout) {
    // A zero time-out means "block forever" to the kernel; the shortest real
    // wait is what a caller asking for zero means.
    const auto ms = std::max<long long>(1, timeout.count());
    timeval tv{};
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    return tv;
}

}  // namespace

Result<std::vector<SocketAddress>> resolve_tcp(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        std::string text = rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc);
        return fail(text);
    }
    std::vector<SocketAddress> out;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        out.push_back(address);
    }
    ::freeaddrinfo(found);
    return out;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void TcpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TcpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
    const timeval tv = to_timeval(timeout);
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool TcpSocket::set_send_timeout(std::chrono::milliseconds timeout) {
    const timeval tv = to_timeval(timeout);
    return ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool TcpSocket::set_no_delay(bool on) {
    const int value = on ? 1 : 0;
    return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

Status TcpSocket::send_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        if (n == 0) return fail("failed to write whole buffer");
        bytes = bytes.subspan(std::size_t(n));
    }
    return ok();
}

ReceiveResult TcpSocket::receive_some(std::uint8_t* buffer, std::size_t capacity) {
    while (true) {
        const ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n > 0) return {ReceiveResult::Kind::data, std::size_t(n), {}};
        if (n == 0) return {ReceiveResult::Kind::closed, 0, {}};
        if (errno == EINTR) continue;
        const int code = errno;
        const bool timed_out = code == EAGAIN || code == EWOULDBLOCK;
        return {timed_out ? ReceiveResult::Kind::timed_out : ReceiveResult::Kind::error, 0,
                errno_text(code)};
    }
}

Result<std::vector<std::uint8_t>> TcpSocket::receive_exact(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t have = 0;
    while (have < count) {
        const ReceiveResult r = receive_some(out.data() + have, count - have);
        switch (r.kind) {
            case ReceiveResult::Kind::data:
                have += r.bytes;
                break;
            case ReceiveResult::Kind::closed:
                return fail("failed to fill whole buffer");
            case ReceiveResult::Kind::timed_out:
            case ReceiveResult::Kind::error:
                return fail(r.error);
        }
    }
    return out;
}

Result<TcpSocket> connect_tcp(const SocketAddress& address, std::chrono::nanoseconds timeout) {
    const int family = address.storage.ss_family;
    TcpSocket socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!socket.valid()) return fail(errno_text(errno));
    const int fd = socket.native();

    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) return fail(errno_text(errno));
    if (rc != 0) {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + timeout;
        while (true) {
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0) return fail(errno_text(ETIMEDOUT));
            pollfd p{fd, POLLOUT, 0};
            // Round up so a sub-millisecond remainder still waits.
            const int n = ::poll(&p, 1, int(std::min<long long>(left.count() + 1, 60'000)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno_text(errno));
            if (n == 0) continue;
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error != 0) return fail(errno_text(error));
            break;
        }
    }
    // Back to blocking: the caller works with send and receive time-outs.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return socket;
}

}  // namespace vh::platform
