/*
 * Starts a real mosquitto process for a test and learns that it is ready by connecting to its
 * port. The constructor picks a free port, writes a config naming it, spawns the broker and probes
 * until a connection succeeds. Only then is the port stored, so a nonzero port is what marks the
 * broker as started.
 */
#include "reach/mosquitto_broker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vh::test {
namespace {

bool accepts_connections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Gives 0 when the bind or the lookup fails.
std::uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

bool MosquittoBroker::installed() {
    return ::access(kMosquittoPath, X_OK) == 0;
}

MosquittoBroker::MosquittoBroker() {
    if (::access(kMosquittoPath, X_OK) != 0) return;
    // Another test may take the port between our probe and the broker's bind:
    // then the broker exits and we try another.
    for (int attempt = 0; attempt < 8 && port_ == 0; ++attempt) {
        const std::uint16_t port = free_loopback_port();
        const auto conf = dir_.write("mosquitto.conf", "listener " + std::to_string(port) +
                                                           " 127.0.0.1\nallow_anonymous true\n"
                                                           "persistence false\nlog_dest none\n");
        auto child = platform::spawn_with_stderr_pipe(kMosquittoPath, {"-c", conf.string()});
        if (!child) return;
        // Up to 200 probes 10 ms apart give the broker about 2 s to listen; one that exits sooner
        // ends the wait and leads to the next attempt.
        for (int i = 0; i < 200; ++i) {
            if (accepts_connections(port)) {
                port_ = port;
                break;
            }
            if (child->reap_if_exited()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Keeps only the child whose port answered. process_ is declared after dir_, so it is
        // destroyed before the directory that holds its config.
        if (port_ != 0) process_.emplace(std::move(*child));
    }
}

}  // namespace vh::test
