// What strangers can get out of a hosting session on loopback: a real session
// (display capture and encoder, so video flows to a joined viewer) and three
// attacks from addresses of their own.
//
//   admission_bench [seconds]     (default 10; needs a display, e.g. under
//                                  scripts/test-env.sh)
//
// 1. PIN guessing over the UDP hello: one address sends wrong hellos as fast
//    as it can; prints the hellos sent, the PINs the host compared, and
//    whether the right PIN is taken from that address straight after.
// 2. An address that never said hello sends sealed pings, keyframe requests
//    and NACKs of recent frames (made with the key the PIN gives); prints the
//    bytes sent to it.
// 3. 1,000 hellos with the PIN from 1,000 ports; prints the peers made.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_engine.hpp"
#include "loopback_viewer.hpp"
#include "protocol/byte_order.hpp"
#include "protocol/packet.hpp"
#include "protocol/sequence_counter.hpp"
#if __has_include("host/pin_throttle.hpp")
#include "host/pin_throttle.hpp"
#define VH_BENCH_HAS_THROTTLE 1
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using vh::protocol::kind_value;
using vh::protocol::PacketKind;

constexpr const char* kPin = "482916";

// A socket bound to one loopback address with a short receive wait.
struct Source {
    int fd = -1;
    explicit Source(uint8_t last_octet, int wait_us = 1000) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7f000000u | last_octet);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        timeval wait{0, wait_us};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Source() { close(fd); }
    void send(const Bytes& datagram, uint16_t port) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
    }
    // Bytes that arrive until the socket is quiet for its wait: pongs, and
    // everything else (media, resends, rights).
    struct Received {
        uint64_t pong = 0, other = 0;
    };
    Received drain(const vh::protocol::SessionCipher& cipher) const {
        Received total;
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got < 0) return total;
            const auto p = vh::protocol::decode_packet({buffer, size_t(got)}, cipher);
            (p && p->kind == kind_value(PacketKind::Pong) ? total.pong : total.other) +=
                uint64_t(got);
        }
    }
};

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

uint64_t pins_checked(vh::host::HostEngine& engine) {
#ifdef VH_BENCH_HAS_THROTTLE
    return engine.pin_throttle->with([](const vh::host::PinThrottle& t) { return t.checked(); });
#else
    (void)engine;
    return 0;  // no throttle: every hello that reached the loop was compared
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    auto engine = vh::host::HostEngine::create();
    vh::host::HostConfig config;
    config.pin = kPin;
    config.udp_port = 0;
    config.enable_internet_tunnel = false;
    config.enable_audio = false;
    if (auto started = engine->start_hosting(config); !started) {
        std::fprintf(stderr, "admission_bench: %s\n", started.error().c_str());
        return 1;
    }
    const uint16_t port = engine->shared_socket->copy()->local_address()->port;
    vh::testing::LoopbackViewerOptions options;
    options.host = vh::platform::UdpAddress::loopback_v4(port);
    options.pin = kPin;
    auto viewer = vh::testing::LoopbackViewer::start(options);
    if (!viewer) return 1;
    while (!(*viewer)->joined()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const vh::protocol::SessionCipher cipher = vh::protocol::SessionCipher::from_pin(kPin);
    auto seq = vh::protocol::SequenceCounter::for_viewer();
    const auto seal = [&](PacketKind kind, const Bytes& payload) {
        return vh::protocol::encode_packet(kind_value(kind), *seq.next(), 1, payload, cipher);
    };

    // 1. Guessing.
    {
        Source guesser(20, 0);
        const uint64_t checked_before = pins_checked(*engine);
        uint64_t sent = 0;
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            guesser.send(seal(PacketKind::Hello, text(std::to_string(100000 + sent % 800000))),
                         port);
            ++sent;
            if (sent % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Source right(20, 300'000);
        right.send(seal(PacketKind::Hello, text(kPin)), port);
        const auto answer = right.drain(cipher);
        const bool admitted = answer.pong + answer.other > 0;
        const uint64_t checked = pins_checked(*engine) - checked_before;
#ifdef VH_BENCH_HAS_THROTTLE
        std::printf(
            "guessing: hellos_sent=%llu in %ds pins_checked=%llu (%.2f/s, %.1f/min) "
            "right_pin_after=%s\n",
            (unsigned long long)sent, seconds, (unsigned long long)checked,
            double(checked) / seconds, 60.0 * double(checked) / seconds,
            admitted ? "admitted" : "refused");
#else
        (void)checked;
        std::printf(
            "guessing: hellos_sent=%llu in %ds (%.0f/s) pins_checked=every hello "
            "received right_pin_after=%s\n",
            (unsigned long long)sent, seconds, double(sent) / seconds,
            admitted ? "admitted" : "refused");
#endif
    }

    // 2. An address that never said hello.
    {
        Source stranger(21, 1000);
        uint64_t sent_bytes = 0;
        Source::Received received;
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        uint32_t frame = 1;
        while (Clock::now() < end) {
            std::vector<Bytes> packets = {seal(PacketKind::Ping, text("P")),
                                          seal(PacketKind::KeyframeRequest, text("K"))};
            Bytes nack(6 + 2 * 16);
            for (int f = 0; f < 8; ++f, ++frame) {
                vh::protocol::store_u32(nack.data(), frame % 2000);
                vh::protocol::store_u16(nack.data() + 4, 16);
                for (uint16_t i = 0; i < 16; ++i)
                    vh::protocol::store_u16(nack.data() + 6 + 2 * i, i);
                packets.push_back(seal(PacketKind::Nack, nack));
            }
            for (const auto& p : packets) {
                stranger.send(p, port);
                sent_bytes += p.size();
            }
            const auto got = stranger.drain(cipher);
            received.pong += got.pong;
            received.other += got.other;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf(
            "no_hello: bytes_in=%llu pong_bytes_to_it=%llu other_bytes_to_it=%llu "
            "(video, resends) in %ds\n",
            (unsigned long long)sent_bytes, (unsigned long long)received.pong,
            (unsigned long long)received.other, seconds);
    }

    // 3. 1,000 hellos from 1,000 ports.
    {
        std::vector<std::unique_ptr<Source>> sources;
        for (int i = 0; i < 1000; ++i) {
            auto s = std::make_unique<Source>(uint8_t(22), 0);
            s->send(seal(PacketKind::Hello, text(kPin)), port);
            sources.push_back(std::move(s));
            if (sources.size() >= 200) sources.erase(sources.begin());  // stay under the fd limit
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::printf("hellos: sent=1000 peers_now=%zu (the joined viewer included)\n",
                    engine->udp_peers->copy().size());
    }
    engine->stop_hosting();
    std::fflush(stdout);
    std::_Exit(0);
}
