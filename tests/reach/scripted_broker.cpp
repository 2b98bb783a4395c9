#include "reach/scripted_broker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vh::test {

bool BrokerConnection::read_exact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd_, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= std::size_t(got);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> BrokerConnection::read_packet() {
    std::vector<std::uint8_t> packet(1);
    if (!read_exact(packet.data(), 1)) return std::nullopt;
    std::size_t remaining = 0;
    for (int i = 0, shift = 0; i < 4; ++i, shift += 7) {
        std::uint8_t b;
        if (!read_exact(&b, 1)) return std::nullopt;
        packet.push_back(b);
        remaining |= std::size_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0) break;
    }
    const std::size_t head = packet.size();
    packet.resize(head + remaining);
    if (!read_exact(packet.data() + head, remaining)) return std::nullopt;
    return packet;
}

void BrokerConnection::send(const std::vector<std::uint8_t>& bytes) {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

ScriptedBroker::ScriptedBroker(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            ++connections_;
            BrokerConnection c(conn);
            script_(c);
            ::close(conn);
        }
    });
}

ScriptedBroker::~ScriptedBroker() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vh::test
