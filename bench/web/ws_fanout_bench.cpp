// Fan-out figures for the viewer sessions and relay rooms, on the real
// router and engine over loopback (run inside scripts/test-env.sh):
//
//   - 1, 4, 16 and 64 /ws/stream viewers of a 1080p60 stream (a 250 KB
//     keyframe every 60 frames, 50 KB P-frames otherwise) published into
//     video_tx as the video thread does: the server's CPU per viewer, and
//     publish-to-receive latency from each frame's timestamp_us;
//   - 16 viewers beside one that reads nothing;
//   - a relay room of three members with 1 MiB messages: MB/s delivered, and
//     the server's RSS when one member reads nothing.
//
// The viewers run in a child process (this program again), so the figures
// are the server's alone. Every run is bounded by its length in seconds.
//
//   ws_fanout_bench [seconds per run, default 8]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_state.hpp"
#include "protocol/byte_order.hpp"
#include "protocol/clock.hpp"
#include "web/web_server.hpp"
#include "web/ws_relay.hpp"

extern char** environ;

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeyframeBytes = 250'000;
constexpr std::size_t kPFrameBytes = 50'000;
constexpr int kFps = 60;
constexpr std::size_t kRelayMessageBytes = 1 << 20;

// ---- the client side (child process) -------------------------------------

using Ws = websocket::stream<tcp::socket>;

std::unique_ptr<Ws> open_ws(boost::asio::io_context& io, uint16_t port, const std::string& target) {
    auto ws = std::make_unique<Ws>(io);
    boost::system::error_code ec;
    ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) ws->handshake("127.0.0.1", target, ec);
    if (ec) return nullptr;
    ws->read_message_max(0);
    ws->auto_fragment(false);
    return ws;
}

struct ViewerTally {
    std::vector<uint32_t> latency_us;
    uint64_t frames = 0;
    uint64_t missed = 0;  // frame ids skipped after the first keyframe
};

int run_viewers(uint16_t port, int count, int seconds, bool slow) {
    std::atomic<int> joined{0};
    std::vector<ViewerTally> tallies(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            boost::asio::io_context io;
            auto ws = open_ws(io, port, "/ws/stream");
            if (!ws) return;
            beast::flat_buffer buffer;
            boost::system::error_code ec;
            // The cursor shape when the host has one, then the start permissions.
            do {
                buffer.clear();
                ws->read(buffer, ec);
            } while (!ec && !ws->got_text());
            ++joined;
            ViewerTally& t = tallies[i];
            t.latency_us.reserve(std::size_t(seconds) * kFps);
            uint32_t last = 0;
            // Until the server kicks every viewer at the end of the run.
            while (true) {
                buffer.clear();
                ws->read(buffer, ec);
                if (ec || ws->got_text()) break;
                const auto* p = static_cast<const uint8_t*>(buffer.cdata().data());
                if (buffer.size() < 19 || p[0] != 1) continue;
                const uint64_t now = vh::protocol::now_micros();
                const uint32_t id = vh::protocol::load_u32(p + 7);
                const uint64_t sent = vh::protocol::load_u64(p + 11);
                t.latency_us.push_back(static_cast<uint32_t>(now > sent ? now - sent : 0));
                if (last != 0 && id > last + 1) t.missed += id - last - 1;
                last = id;
                ++t.frames;
            }
        });
    }
    std::unique_ptr<Ws> sleeper;
    boost::asio::io_context sleeper_io;
    if (slow) sleeper = open_ws(sleeper_io, port, "/ws/stream");  // joins, never reads
    while (joined.load() < count) std::this_thread::sleep_for(1ms);
    std::printf("ready\n");
    std::fflush(stdout);
    for (auto& t : threads) t.join();
    sleeper.reset();  // its session ends when its socket goes
    (void)seconds;

    std::vector<uint32_t> all;
    uint64_t frames = 0, missed = 0;
    for (const auto& t : tallies) {
        all.insert(all.end(), t.latency_us.begin(), t.latency_us.end());
        frames += t.frames;
        missed += t.missed;
    }
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) {
        return all.empty() ? 0u : all[std::min(all.size() - 1, std::size_t(q * all.size()))];
    };
    std::printf("result %llu %llu %u %u %u\n", (unsigned long long)(frames / std::max(1, count)),
                (unsigned long long)missed, at(0.5), at(0.99), all.empty() ? 0u : all.back());
    return 0;
}

int run_relay(uint16_t port, int seconds, bool sleeper_member) {
    boost::asio::io_context io;
    auto sender = open_ws(io, port, "/ws/relay/bench");
    auto reader_a = open_ws(io, port, "/ws/relay/bench");
    auto third = open_ws(io, port, "/ws/relay/bench");
    if (!sender || !reader_a || !third) return 1;
    std::this_thread::sleep_for(200ms);  // every member's forwarder subscribed
    std::printf("ready\n");
    std::fflush(stdout);
    std::atomic<uint64_t> bytes_a{0}, bytes_b{0};
    // A one-byte message ends the run; being the newest, it survives any lag.
    const auto read_all = [](Ws& ws, std::atomic<uint64_t>& bytes) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        while (true) {
            buffer.clear();
            ws.read(buffer, ec);
            if (ec || buffer.size() == 1) return;
            bytes += buffer.size();
        }
    };
    std::thread a([&] { read_all(*reader_a, bytes_a); });
    std::thread b;
    if (!sleeper_member) b = std::thread([&] { read_all(*third, bytes_b); });
    const std::vector<uint8_t> message(kRelayMessageBytes, 0x5a);
    sender->binary(true);
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    uint64_t sent = 0;
    boost::system::error_code ec;
    while (Clock::now() < end) {
        sender->write(boost::asio::buffer(message), ec);
        if (ec) break;
        sent += message.size();
    }
    const uint8_t end_mark = 0;
    sender->write(boost::asio::buffer(&end_mark, 1), ec);
    a.join();
    if (b.joinable()) b.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("result %.1f %.1f %.1f\n", sent / 1048576.0 / elapsed,
                bytes_a.load() / 1048576.0 / elapsed, bytes_b.load() / 1048576.0 / elapsed);
    return 0;
}

// ---- the server side -------------------------------------------------------

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;

    static Child start(const std::vector<std::string>& args) {
        Child c;
        int fds[2];
        if (pipe(fds) != 0) return c;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn(&c.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        c.out = fdopen(fds[0], "r");
        return c;
    }
    std::string line() {
        char buffer[512];
        if (!out || !fgets(buffer, sizeof buffer, out)) return {};
        return buffer;
    }
    void wait() {
        if (out) fclose(out);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
    }
};

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

vh::host::VideoFramePtr make_frame(uint32_t id) {
    auto f = std::make_shared<vh::protocol::EncodedVideoFrame>();
    f->frame_id = id;
    f->is_keyframe = (id - 1) % kFps == 0;
    f->width = 1920;
    f->height = 1080;
    f->data.assign(f->is_keyframe ? kKeyframeBytes : kPFrameBytes, uint8_t(id));
    f->timestamp_us = vh::protocol::now_micros();
    return f;
}

struct FanoutRow {
    int viewers = 0;
    bool slow = false;
    double cpu_pct = 0;  // of one core, the whole server process
    unsigned long long frames = 0, missed = 0;
    unsigned p50 = 0, p99 = 0, max = 0;
};

FanoutRow fan_out(vh::web_server::AppState& state, uint16_t port, int viewers, bool slow,
                  int seconds) {
    FanoutRow row{viewers, slow};
    Child child =
        Child::start({"ws_fanout_bench", "viewers", std::to_string(port), std::to_string(viewers),
                      std::to_string(seconds), slow ? "1" : "0"});
    if (child.line() != "ready\n") return row;
    auto& engine = *state.engine;
    const uint32_t sessions = uint32_t(viewers + (slow ? 1 : 0));
    while (engine.ws_clients->load() < sessions) std::this_thread::sleep_for(1ms);

    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / kFps);
    auto next = start;
    for (uint32_t id = 1; id <= uint32_t(seconds * kFps); ++id) {
        engine.video_tx.send(make_frame(id));
        next += period;
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    row.cpu_pct = 100.0 * (cpu_seconds() - cpu_before) / wall;
    // The end of the run: every viewer is kicked, and its client stops reading.
    for (const auto& [peer, rights] : engine.peer_permissions->copy()) engine.kick_peer(peer);

    const std::string result = child.line();
    std::sscanf(result.c_str(), "result %llu %llu %u %u %u", &row.frames, &row.missed, &row.p50,
                &row.p99, &row.max);
    child.wait();
    while (engine.ws_clients->load() != 0) std::this_thread::sleep_for(1ms);
    return row;
}

struct RelayRow {
    double sent = 0, got_a = 0, got_b = 0;
    long rss_start = 0, rss_max = 0;
    std::size_t held_max = 0;
};

RelayRow relay(uint16_t port, int seconds, bool sleeper) {
    RelayRow row;
    row.rss_start = rss_kib();
    Child child = Child::start({"ws_fanout_bench", sleeper ? "relay-sleeper" : "relay",
                                std::to_string(port), std::to_string(seconds)});
    if (child.line() != "ready\n") return row;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            row.rss_max = std::max(row.rss_max, rss_kib());
            row.held_max = std::max(row.held_max, vh::web_server::relay_bytes_held());
            std::this_thread::sleep_for(50ms);
        }
    });
    const std::string result = child.line();
    std::sscanf(result.c_str(), "result %lf %lf %lf", &row.sent, &row.got_a, &row.got_b);
    child.wait();
    done = true;
    sampler.join();
    return row;
}

int serve_and_measure(int seconds) {
    using namespace vh::web_server;
    bench::BenchState b;
    auto listener = bind_http_listener("127.0.0.1:0");
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().c_str());
        return 1;
    }
    const uint16_t port = listener->local.port();
    ServerStopHandle stop;
    std::thread server([&, l = std::move(*listener)]() mutable {
        (void)serve_router(build_router(b.state), std::move(l), stop);
    });

    std::printf(
        "%u CPUs; %d s per run; 1080p60, %zu B keyframes every %d frames, %zu B P-frames\n\n",
        std::thread::hardware_concurrency(), seconds, kKeyframeBytes, kFps, kPFrameBytes);
    std::fflush(stdout);
    std::printf(
        "| viewers | server CPU (%% of a core) | frames each | missed | p50 us | p99 us | max us "
        "|\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::vector<FanoutRow> rows;
    for (int n : {1, 4, 16, 64}) rows.push_back(fan_out(*b.state, port, n, false, seconds));
    rows.push_back(fan_out(*b.state, port, 16, true, seconds));
    for (const auto& r : rows) {
        std::printf("| %d%s | %.1f | %llu | %llu | %u | %u | %u |\n", r.viewers,
                    r.slow ? " + 1 reading nothing" : "", r.cpu_pct, r.frames, r.missed, r.p50,
                    r.p99, r.max);
    }
    const double per_viewer = (rows[2].cpu_pct - rows[0].cpu_pct) / 15.0;
    std::printf("\nper extra viewer (1 -> 16): %.2f %% of a core\n\n", per_viewer);

    const RelayRow plain = relay(port, seconds, false);
    std::printf("relay, 3 members, 1 MiB messages: sent %.1f MB/s, delivered %.1f and %.1f MB/s\n",
                plain.sent, plain.got_a, plain.got_b);
    const RelayRow slow = relay(port, seconds, true);
    std::printf(
        "relay with a member reading nothing: sent %.1f MB/s, delivered %.1f MB/s; server RSS "
        "%ld -> at most %ld MiB; payload held at most %zu MiB\n",
        slow.sent, slow.got_a, slow.rss_start / 1024, slow.rss_max / 1024, slow.held_max >> 20);

    stop.request_stop();
    server.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "viewers" && argc == 6)
        return run_viewers(uint16_t(std::stoi(argv[2])), std::stoi(argv[3]), std::stoi(argv[4]),
                           std::string(argv[5]) == "1");
    if ((mode == "relay" || mode == "relay-sleeper") && argc == 4)
        return run_relay(uint16_t(std::stoi(argv[2])), std::stoi(argv[3]), mode == "relay-sleeper");
    const int seconds = argc > 1 ? std::max(1, std::min(60, std::stoi(argv[1]))) : 8;
    return serve_and_measure(seconds);
}
