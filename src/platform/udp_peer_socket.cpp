#include "platform/udp_peer_socket.hpp"

#include "platform/socket_address.hpp"
#include "platform/socket_read.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vh::platform {
namespace {

using socket_detail::errno_text;
using socket_detail::from_sockaddr;
using socket_detail::to_sockaddr;

}  // namespace

Result<std::shared_ptr<UdpPeerSocket>> UdpPeerSocket::bind_any() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return fail(errno_text(errno));
    std::shared_ptr<UdpPeerSocket> socket(new UdpPeerSocket(fd));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return fail(errno_text(errno));
    return socket;
}

UdpPeerSocket::~UdpPeerSocket() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<UdpAddress> UdpPeerSocket::local_address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return std::nullopt;
    return from_sockaddr(storage);
}

Result<std::shared_ptr<UdpPeerSocket>> UdpPeerSocket::duplicate() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text(errno));
    return std::shared_ptr<UdpPeerSocket>(new UdpPeerSocket(fd));
}

Status UdpPeerSocket::connect(const UdpAddress& peer) {
    sockaddr_storage storage;
    const socklen_t length = to_sockaddr(peer, storage);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&storage), length) != 0)
        return fail(errno_text(errno));
    return ok();
}

Status UdpPeerSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
    if (timeout.count() < 0) return fail(errno_text(EDOM));
    receive_timeout_ms_.store(timeout.count());
    return ok();
}

std::optional<std::chrono::milliseconds> UdpPeerSocket::receive_timeout() const {
    return std::chrono::milliseconds(receive_timeout_ms_.load());
}

Status UdpPeerSocket::send(std::span<const uint8_t> bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return fail(errno_text(errno));
    return ok();
}

Status UdpPeerSocket::send_to(std::span<const uint8_t> bytes, const UdpAddress& to) {
    sockaddr_storage storage;
    const socklen_t length = to_sockaddr(to, storage);
    if (::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&storage), length) < 0)
        return fail(errno_text(errno));
    return ok();
}

PeerReceive UdpPeerSocket::receive(std::span<uint8_t> buffer) {
    return receive_until(buffer, -1);
}

PeerReceive UdpPeerSocket::receive(std::span<uint8_t> buffer, const WakeEvent& wake) {
    return receive_until(buffer, wake.native());
}

PeerReceive UdpPeerSocket::receive_until(std::span<uint8_t> buffer, int wake_fd) {
    const std::chrono::milliseconds timeout(receive_timeout_ms_.load());
    const socket_detail::DatagramRead got =
        socket_detail::read_datagram(fd_, buffer, timeout, wake_fd);
    PeerReceive out;
    switch (got.kind) {
        case socket_detail::DatagramRead::Kind::data:
            if (auto from = from_sockaddr(got.from)) out.from = *from;
            out.bytes = got.bytes;
            out.kind =
                out.bytes > buffer.size() ? PeerReceive::Kind::truncated : PeerReceive::Kind::data;
            return out;
        case socket_detail::DatagramRead::Kind::timed_out:
            out.kind = PeerReceive::Kind::timed_out;
            return out;
        case socket_detail::DatagramRead::Kind::woken:
            out.kind = PeerReceive::Kind::woken;
            return out;
        case socket_detail::DatagramRead::Kind::failed:
            out.kind =
                got.error == ECONNREFUSED ? PeerReceive::Kind::refused : PeerReceive::Kind::error;
            out.error = errno_text(got.error);
            return out;
    }
    return out;
}

Result<std::vector<UdpAddress>> resolve_udp(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return fail(rc == EAI_SYSTEM ? errno_text(errno) : gai_strerror(rc));
    std::vector<UdpAddress> out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        sockaddr_storage storage{};
        std::memcpy(&storage, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof storage));
        if (auto address = from_sockaddr(storage)) out.push_back(*address);
    }
    ::freeaddrinfo(found);
    return out;
}

}  // namespace vh::platform
