#include "stun_loopback_server.hpp"

#include <unistd.h>

#include <string>
#include <thread>

#include "host/net_engine.hpp"

namespace vh::testing {
namespace {

bool answers_binding_request(uint16_t port) {
    auto socket = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    if (!socket) return false;
    (void)(*socket)->send_to(host::build_stun_binding_request(),
                             platform::UdpAddress::loopback_v4(port));
    const auto answer = receive_within(**socket, std::chrono::milliseconds(50));
    return answer && host::parse_stun_xor_mapped_address(*answer).has_value();
}

}  // namespace

uint16_t free_udp_port() {
    auto socket = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    if (!socket) return 0;
    const auto local = (*socket)->local_address();
    return local ? local->port : 0;
}

std::optional<std::vector<uint8_t>> receive_within(platform::UdpSocket& socket,
                                                   std::chrono::milliseconds timeout,
                                                   platform::UdpAddress* from) {
    (void)socket.set_receive_timeout(timeout);
    std::vector<uint8_t> buffer(4096);
    const auto got = socket.receive(buffer);
    if (got.kind != platform::UdpReceive::Kind::data) return std::nullopt;
    buffer.resize(std::min(got.bytes, buffer.size()));
    if (from != nullptr) *from = got.from;
    return buffer;
}

bool LoopbackStunServer::installed() {
    return ::access(kTurnServerPath, X_OK) == 0;
}

LoopbackStunServer::LoopbackStunServer() {
    if (!installed()) return;
    // Another test may take a port between our probe and the server's bind;
    // then the server does not answer there and we try other ports.
    for (int attempt = 0; attempt < 5 && servers_.empty(); ++attempt) {
        const uint16_t first = free_udp_port();
        const uint16_t second = free_udp_port();
        if (first == 0 || second == 0 || first == second) continue;
        const auto file = [this](const char* name) { return (dir_.path() / name).string(); };
        auto child = platform::spawn_with_stderr_pipe(kTurnServerPath,
                                                      {"-n",
                                                       "--stun-only",
                                                       "--no-auth",
                                                       "--listening-ip",
                                                       "127.0.0.1",
                                                       "--listening-port",
                                                       std::to_string(first),
                                                       "--aux-server",
                                                       "127.0.0.1:" + std::to_string(second),
                                                       "--no-tcp",
                                                       "--no-tls",
                                                       "--no-dtls",
                                                       "--no-cli",
                                                       "--no-rfc5780",
                                                       "--no-stun-backward-compatibility",
                                                       "--relay-threads",
                                                       "0",
                                                       "--no-stdout-log",
                                                       "--simple-log",
                                                       "--log-file",
                                                       file("turn.log"),
                                                       "--pidfile",
                                                       file("turn.pid"),
                                                       "--userdb",
                                                       file("turndb")});
        if (!child) return;
        for (int i = 0; i < 100; ++i) {
            if (answers_binding_request(first) && answers_binding_request(second)) {
                servers_ = {{"127.0.0.1", first}, {"127.0.0.1", second}};
                break;
            }
            if (child->reap_if_exited()) break;
        }
        if (!servers_.empty()) process_.emplace(std::move(*child));
    }
}

}  // namespace vh::testing
