// Slow and idle clients against a running server (status_load_server, see
// slow_clients.sh), while the local administrator polls /api/status:
//   uploads N SECONDS  N uploads from 127.0.0.10.. (100 an address), each
//                      trickling one byte a second
//   idle N SECONDS     N connections from 127.0.0.2 that send nothing
// Prints the server's peak thread count and resident size, and the
// administrator's /api/status latencies (p50, p99, max) and failures.
//   slow_clients_bench PORT SERVER_PID uploads|idle N SECONDS

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int connect_from(const std::string& source, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

struct Usage {
    long threads = 0;
    long rss_kib = 0;
};

Usage read_usage(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    Usage u;
    std::string key;
    while (in >> key) {
        if (key == "Threads:")
            in >> u.threads;
        else if (key == "VmRSS:")
            in >> u.rss_kib;
        std::string rest;
        std::getline(in, rest);
    }
    return u;
}

// One GET /api/status on a new connection from 127.0.0.1; the time to the
// whole reply, or nothing when it failed or took over 5 s.
std::optional<double> status_once(uint16_t port) {
    const auto start = Clock::now();
    const int fd = connect_from("127.0.0.1", port);
    if (fd < 0) return std::nullopt;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string request =
        "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nConnection: close\r\n\r\n";
    bool ok = send_all(fd, request);
    std::string reply;
    char buf[8192];
    while (ok) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) ok = false;
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok || !reply.starts_with("HTTP/1.1 200")) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PORT SERVER_PID uploads|idle N SECONDS\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const int pid = std::atoi(argv[2]);
    const std::string mode = argv[3];
    const int count = std::atoi(argv[4]);
    const int seconds = std::atoi(argv[5]);
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);

    std::atomic<bool> done{false};
    Usage peak;
    std::thread sampler([&] {
        while (!done) {
            const Usage u = read_usage(pid);
            peak.threads = std::max(peak.threads, u.threads);
            peak.rss_kib = std::max(peak.rss_kib, u.rss_kib);
            std::this_thread::sleep_for(200ms);
        }
    });
    std::vector<double> latencies;
    int failures = 0;
    std::thread admin([&] {
        while (!done) {
            if (auto ms = status_once(port))
                latencies.push_back(*ms);
            else
                ++failures;
            std::this_thread::sleep_for(20ms);
        }
    });

    std::vector<int> fds;
    int refused = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string source =
            mode == "idle" ? std::string("127.0.0.2") : "127.0.0." + std::to_string(10 + i / 100);
        const int fd = connect_from(source, port);
        if (fd < 0) {
            ++refused;
            continue;
        }
        if (mode == "uploads") {
            const std::string head = "POST /api/files/upload?name=slow" + std::to_string(i) +
                                     ".bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                     "\r\nContent-Length: 1000000\r\n\r\n";
            if (!send_all(fd, head)) {
                ::close(fd);
                ++refused;
                continue;
            }
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        fds.push_back(fd);
    }
    const double open_s = std::chrono::duration<double>(Clock::now() - start).count();
    int still_open = 0;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        still_open = 0;
        for (int fd : fds) {
            if (fd < 0) continue;
            // A byte a second on each upload; a closed connection shows as a
            // failed send.
            if (mode == "uploads") {
                if (::send(fd, "x", 1, MSG_NOSIGNAL) == 1) ++still_open;
            } else {
                char b;
                const ssize_t n = ::recv(fd, &b, 1, 0);
                if (n < 0 && errno == EAGAIN) ++still_open;
            }
        }
        std::this_thread::sleep_for(1s);
    }
    done = true;
    admin.join();
    sampler.join();
    for (int fd : fds) ::close(fd);

    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        if (latencies.empty()) return 0.0;
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(q * latencies.size()))];
    };
    std::printf(
        "mode %s, %d connections asked (%d not opened), opened in %.1f s, %d still open "
        "at the end\n",
        mode.c_str(), count, refused, open_s, still_open);
    std::printf("server peak: %ld threads, %.1f MiB resident\n", peak.threads,
                peak.rss_kib / 1024.0);
    std::printf(
        "/api/status from 127.0.0.1: %zu answered, %d failed; p50 %.2f ms, p99 %.2f ms, "
        "max %.2f ms\n",
        latencies.size(), failures, at(0.50), at(0.99), latencies.empty() ? 0.0 : latencies.back());
    return 0;
}
