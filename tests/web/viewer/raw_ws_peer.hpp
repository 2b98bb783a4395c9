#pragma once
// A WebSocket peer written byte by byte, for what a library client will not
// do: stall inside a message, stay silent without answering pings, ignore a
// close frame, or speak from the peer namespace (a socket made there).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace vh::web_server::test {

class RawWsPeer {
  public:
    // Takes an unconnected TCP socket (made here, or in the peer namespace).
    explicit RawWsPeer(int fd) : fd_(fd) {}
    ~RawWsPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawWsPeer(const RawWsPeer&) = delete;
    RawWsPeer& operator=(const RawWsPeer&) = delete;

    bool connect(const std::string& address, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

    // Sends the upgrade request and reads the answer's head (and the body
    // its Content-Length announces). The status, 0 when none came.
    unsigned upgrade(const std::string& host, const std::string& target) {
        send_all("GET " + target + " HTTP/1.1\r\nHost: " + host +
                 "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char c;
            if (!read_exact(&c, 1, std::chrono::seconds(10))) return 0;
            head += c;
        }
        std::size_t length = 0;
        if (const auto at = head.find("Content-Length: "); at != std::string::npos)
            length = std::stoul(head.substr(at + 16));
        body.assign(length, '\0');
        if (length && !read_exact(body.data(), length, std::chrono::seconds(10))) return 0;
        return head.size() > 12 ? static_cast<unsigned>(std::stoul(head.substr(9, 3))) : 0;
    }

    // The head of one masked binary frame of `length` bytes (FIN set); its
    // payload follows with send_payload.
    void begin_binary_frame(uint64_t length) {
        std::string h;
        h += static_cast<char>(0x82);
        h += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) h += static_cast<char>((length >> (8 * i)) & 0xFF);
        h.append(4, '\0');  // mask key 0: the payload goes as it is
        send_all(h);
    }
    void send_payload(std::size_t bytes) { send_all(std::string(bytes, 'p')); }

    // Reads what the server sends until a close frame, for at most `limit`:
    // its status code, or none when the connection ended (or nothing came).
    std::optional<uint16_t> close_code(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            uint8_t h[2];
            if (!read_exact(h, 2, left(end))) return std::nullopt;
            uint64_t length = h[1] & 0x7F;
            if (length == 126 || length == 127) {
                uint8_t ext[8];
                const int n = length == 126 ? 2 : 8;
                if (!read_exact(ext, n, left(end))) return std::nullopt;
                length = 0;
                for (int i = 0; i < n; ++i) length = (length << 8) | ext[i];
            }
            std::string payload(length, '\0');
            if (length && !read_exact(payload.data(), length, left(end))) return std::nullopt;
            if ((h[0] & 0x0F) == 0x8) {
                if (payload.size() < 2) return uint16_t{1005};
                return static_cast<uint16_t>((uint8_t(payload[0]) << 8) | uint8_t(payload[1]));
            }
        }
    }

    // True when the server ends the connection within `limit` (what it still
    // sends is read and dropped).
    bool ended_within(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        char scratch[4096];
        while (true) {
            const auto wait = left(end);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
            const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
            if (n <= 0) return true;
        }
    }

    std::string body;

  private:
    static std::chrono::milliseconds left(std::chrono::steady_clock::time_point end) {
        const auto d = end - std::chrono::steady_clock::now();
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(d));
    }
    void send_all(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    bool read_exact(void* out, std::size_t size, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        auto* p = static_cast<char*>(out);
        std::size_t got = 0;
        while (got < size) {
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, static_cast<int>(left(end).count())) <= 0) return false;
            const ssize_t n = ::recv(fd_, p + got, size - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
};

inline std::unique_ptr<RawWsPeer> raw_peer_on_loopback(uint16_t port) {
    auto peer = std::make_unique<RawWsPeer>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer->connect("127.0.0.1", port)) return nullptr;
    return peer;
}

}  // namespace vh::web_server::test
