#include "platform/udp_socket.hpp"

#include "platform/socket_address.hpp"
#include "platform/socket_read.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace vh::platform {
namespace {

using socket_detail::errno_text;
using socket_detail::from_sockaddr;
using socket_detail::to_sockaddr;

std::optional<uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

UdpAddress UdpAddress::ipv4(std::array<uint8_t, 4> octets, uint16_t port) {
    UdpAddress a;
    std::copy(octets.begin(), octets.end(), a.ip.begin());
    a.port = port;
    return a;
}

std::optional<UdpAddress> UdpAddress::parse(std::string_view text) {
    UdpAddress a;
    std::string host;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        a.v6 = true;
        if (inet_pton(AF_INET6, host.c_str(), a.ip.data()) != 1) return std::nullopt;
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        if (inet_pton(AF_INET, host.c_str(), a.ip.data()) != 1) return std::nullopt;
    }
    const auto port = parse_port(port_text);
    if (!port) return std::nullopt;
    a.port = *port;
    return a;
}

std::string UdpAddress::ip_text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buffer, sizeof buffer);
    return buffer;
}

std::string UdpAddress::to_string() const {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
    // "literal" + std::string&&.
    std::string text;
    if (v6) text += '[';
    text += ip_text();
    text += v6 ? "]:" : ":";
    text += std::to_string(port);
    return text;
}

Result<std::shared_ptr<UdpSocket>> UdpSocket::bind(const UdpAddress& local) {
    return bind_with(local, false);
}

Result<std::shared_ptr<UdpSocket>> UdpSocket::bind_shared(const UdpAddress& local) {
    return bind_with(local, true);
}

Result<std::shared_ptr<UdpSocket>> UdpSocket::bind_with(const UdpAddress& local, bool shared) {
    const int fd = ::socket(local.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return fail(errno_text(errno));
    std::shared_ptr<UdpSocket> socket(new UdpSocket(fd));
    const int on = 1;
    if (shared && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail(errno_text(errno));
    sockaddr_storage storage;
    const socklen_t length = to_sockaddr(local, storage);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0)
        return fail(errno_text(errno));
    return socket;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<UdpAddress> UdpSocket::local_address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return std::nullopt;
    return from_sockaddr(storage);
}

Status UdpSocket::set_broadcast(bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
        return fail(errno_text(errno));
    return ok();
}

Status UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
    if (timeout.count() < 0) return fail(errno_text(EDOM));
    receive_timeout_ms_.store(timeout.count());
    return ok();
}

Status UdpSocket::send_to(std::span<const uint8_t> bytes, const UdpAddress& to) {
    sockaddr_storage storage;
    const socklen_t length = to_sockaddr(to, storage);
    const ssize_t sent = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&storage), length);
    if (sent < 0) return fail(errno_text(errno));
    return ok();
}

UdpReceive UdpSocket::receive(std::span<uint8_t> buffer) {
    const std::chrono::milliseconds timeout(receive_timeout_ms_.load());
    UdpReceive out;
    for (;;) {
        const socket_detail::DatagramRead got = socket_detail::read_datagram(fd_, buffer, timeout);
        switch (got.kind) {
            case socket_detail::DatagramRead::Kind::data:
                if (const auto from = from_sockaddr(got.from)) {
                    out.kind = UdpReceive::Kind::data;
                    out.bytes = got.bytes;
                    out.from = *from;
                    return out;
                }
                continue;  // not an IP sender: not ours
            case socket_detail::DatagramRead::Kind::timed_out:
            case socket_detail::DatagramRead::Kind::woken:
                out.kind = UdpReceive::Kind::timed_out;
                return out;
            case socket_detail::DatagramRead::Kind::failed:
                out.kind = UdpReceive::Kind::error;
                out.error = errno_text(got.error);
                return out;
        }
    }
}

}  // namespace vh::platform
