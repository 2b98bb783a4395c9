// The video thread's cost from capture to the last packet sent, and what each
// extra UDP viewer adds, on a private 1920 x 1080 Xvfb whose content moves
// about 500 times a second (every capture sees a change, the encoder has work).
//
// Runs the real video thread at 1080p60, 25 Mbit/s, with a PIN (every packet
// sealed), into viewers that are loopback UDP sockets read by threads of
// their own. Phases of SECONDS each (default 8):
//   1 viewer, 16 viewers, 16 viewers of which one never reads its socket.
// For each: the host cost (capture + convert/encode + send) p50/p99, the
// parts, the video thread's CPU time in % of one core, and the delay from a
// frame's timestamp to its last packet at the reading viewers (p50/p99).
// The fan-out line is (CPU at 16 - CPU at 1) / 15.
//
//   scripts/test-env.sh build/bench/host/video_host_bench [SECONDS] [--no-offload]
//
// --no-offload turns UDP checksums off on the host's socket, which makes the
// kernel refuse segmentation offload: the sender then sends one message per
// datagram (still batched), for comparing the two.

#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_engine.hpp"
#include "host/video_host.hpp"
#include "protocol/byte_order.hpp"
#include "protocol/clock.hpp"
#include "protocol/live_config.hpp"
#include "protocol/packet.hpp"

// Last: Xlib's macros would clash with our names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "media/capture_xvfb.hpp"  // takes Xlib's Status macro back

namespace {

using Clock = std::chrono::steady_clock;
using namespace vh;
using namespace vh::host;

// A block of detail moving over a changing band, repainted every 2 ms.
class Painter {
  public:
    explicit Painter(const std::string& display) {
        d_ = XOpenDisplay(display.c_str());
        if (!d_) return;
        const int screen = DefaultScreen(d_);
        w_ = unsigned(DisplayWidth(d_, screen));
        h_ = unsigned(DisplayHeight(d_, screen));
        gc_ = XCreateGC(d_, DefaultRootWindow(d_), 0, nullptr);
        auto* data = static_cast<char*>(std::malloc(size_t(kBlockW) * kBlockH * 4));
        for (unsigned y = 0; y < kBlockH; ++y)
            for (unsigned x = 0; x < kBlockW; ++x) {
                const uint32_t v = ((x * 7) ^ (y * 13)) & 0xFF;
                const uint32_t rgb = (v << 16) | (((x + y) & 0xFF) << 8) | ((x * y) & 0xFF);
                std::memcpy(data + (size_t(y) * kBlockW + x) * 4, &rgb, 4);
            }
        image_ = XCreateImage(d_, DefaultVisual(d_, screen), unsigned(DefaultDepth(d_, screen)),
                              ZPixmap, 0, data, kBlockW, kBlockH, 32, 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                step();
                std::this_thread::sleep_for(std::chrono::microseconds(2000));
            }
        });
    }
    ~Painter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (image_) XDestroyImage(image_);
        if (d_) {
            XFreeGC(d_, gc_);
            XCloseDisplay(d_);
        }
    }
    bool ok() const { return d_ != nullptr; }

  private:
    void step() {
        ++frame_;
        const unsigned band = h_ / 3;
        XSetForeground(d_, gc_, (frame_ * 2654435761u) & 0xFFFFFF);
        XFillRectangle(d_, DefaultRootWindow(d_), gc_, 0, int(band), w_, 8);
        const int x = int((frame_ * 11) % (w_ - kBlockW));
        const int y = int((frame_ * 5) % (h_ - kBlockH));
        XPutImage(d_, DefaultRootWindow(d_), gc_, image_, 0, 0, x, y, kBlockW, kBlockH);
        XSync(d_, False);
    }
    static constexpr unsigned kBlockW = 480, kBlockH = 270;
    Display* d_ = nullptr;
    GC gc_{};
    XImage* image_ = nullptr;
    unsigned w_ = 0, h_ = 0;
    uint32_t frame_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One viewer: a bound loopback socket and (unless slow) a thread reading it,
// keeping per frame timestamp the arrival delay of its last packet.
struct Viewer {
    std::shared_ptr<platform::UdpSocket> socket;
    platform::UdpAddress address;
    std::thread reader;
    std::mutex mutex;
    std::map<uint64_t, uint64_t> last_arrival_delay_us;  // timestamp -> delay
    std::atomic<uint64_t> datagrams{0};

    void start_reading(std::atomic<bool>& stop) {
        reader = std::thread([this, &stop] {
            std::vector<uint8_t> buffer(65536);
            while (!stop) {
                auto got = socket->receive(buffer);
                if (got.kind != platform::UdpReceive::Kind::data) continue;
                if (got.bytes < protocol::kPacketHeaderSize) continue;
                const uint8_t kind = buffer[3];
                if (kind != 1 && kind != 2) continue;
                const uint64_t ts = protocol::load_u64(buffer.data() + 8);
                const uint64_t now = protocol::now_micros();
                ++datagrams;
                std::lock_guard lock(mutex);
                last_arrival_delay_us[ts] = now > ts ? now - ts : 0;
            }
        });
    }
};

std::unique_ptr<Viewer> open_viewer(bool slow) {
    auto v = std::make_unique<Viewer>();
    auto bound = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    if (!bound) {
        std::fprintf(stderr, "bind: %s\n", bound.error().c_str());
        std::exit(1);
    }
    v->socket = *bound;
    (void)v->socket->set_receive_timeout(std::chrono::milliseconds(100));
    v->address = *v->socket->local_address();
    v->address.ip = platform::UdpAddress::loopback_v4(0).ip;
    if (slow) {
        // A viewer that keeps almost nothing: its queue is full at once.
        const int size = 4096;
        (void)::setsockopt(v->socket->native(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return v;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

HostEngineSetup bench_engine_setup() {
    HostEngineSetup setup;
    setup.list_addresses = [] { return LocalIpv4Lists{{"127.0.0.1"}, {}}; };
    setup.load_host_code = [] { return std::string("ABCD-EFGH"); };
    setup.cloudflared_found = [] { return false; };
    setup.current_cursor_shape = [] { return CursorShapePtr(); };
    setup.connect_pool =
        [](virtual_pads::RumbleSender) -> Result<std::shared_ptr<virtual_pads::VirtualPadPool>> {
        return fail("no virtual pad bus in this benchmark");
    };
    return setup;
}

struct PhaseResult {
    double cpu_percent = 0;
    double cpu_ms_per_frame = 0;  // the video thread's CPU time per sent frame
};

struct Report {
    uint64_t capture_us, encode_us, send_us, cpu_ns, mono_ns;
};

PhaseResult run_phase(const char* label, size_t readers, size_t slow, double seconds,
                      bool no_offload) {
    auto engine = HostEngine::create(bench_engine_setup());
    VideoHostCells cells = video_host_cells(*engine);
    auto bound = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    if (!bound) std::exit(1);
    if (no_offload) {
        const int on = 1;
        (void)::setsockopt((*bound)->native(), SOL_SOCKET, SO_NO_CHECK, &on, sizeof on);
    }

    std::atomic<bool> stop_readers{false};
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (size_t i = 0; i < readers + slow; ++i) viewers.push_back(open_viewer(i >= readers));
    for (size_t i = 0; i < readers; ++i) viewers[i]->start_reading(stop_readers);
    cells.udp_peers->with([&](auto& table) {
        uint64_t id = 1;
        for (const auto& v : viewers)
            table[v->address] = UdpPeerState{"LAN-UDP", Clock::now(), id++, 0, {}};
    });

    std::mutex reports_mutex;
    std::vector<Report> reports;
    VideoHostHooks hooks;
    hooks.on_frame_sent = [&](const VideoFrameReport& r) {
        const uint64_t mono = uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count());
        std::lock_guard lock(reports_mutex);
        reports.push_back({r.capture_us, r.encode_us, r.send_us, thread_cpu_ns(), mono});
    };
    HostConfig settings;
    settings.target_width = 1920;
    settings.target_height = 1080;
    settings.target_fps = 60;
    settings.bitrate_kbps = 25000;
    settings.auto_bitrate = false;
    auto [tx, rx] = make_bounded_channel<protocol::LiveConfigUpdate>(kLiveConfigChannelCapacity);
    auto thread = spawn_video_host_thread(cells, settings, std::move(rx), *bound,
                                          protocol::SessionCipher::from_pin("4711"), hooks);
    if (!thread) {
        std::fprintf(stderr, "spawn: %s\n", thread.error().c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    cells.stop->store(true);
    thread->join();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop_readers = true;
    for (auto& v : viewers)
        if (v->reader.joinable()) v->reader.join();

    // The first second is warm-up (encoder start, first keyframe).
    std::vector<Report> kept;
    if (!reports.empty()) {
        const uint64_t from = reports.front().mono_ns + 1'000'000'000ull;
        for (const auto& r : reports)
            if (r.mono_ns >= from) kept.push_back(r);
    }
    std::vector<double> total, capture, encode, send;
    for (const auto& r : kept) {
        total.push_back(double(r.capture_us + r.encode_us + r.send_us) / 1000.0);
        capture.push_back(double(r.capture_us) / 1000.0);
        encode.push_back(double(r.encode_us) / 1000.0);
        send.push_back(double(r.send_us) / 1000.0);
    }
    PhaseResult result;
    if (kept.size() >= 2) {
        const double cpu = double(kept.back().cpu_ns - kept.front().cpu_ns);
        const double wall = double(kept.back().mono_ns - kept.front().mono_ns);
        result.cpu_percent = 100.0 * cpu / wall;
        result.cpu_ms_per_frame = cpu / 1e6 / double(kept.size() - 1);
    }
    std::vector<double> arrival;
    for (size_t i = 0; i < readers; ++i) {
        std::lock_guard lock(viewers[i]->mutex);
        size_t skip = 60;  // the warm-up second
        for (const auto& [ts, delay] : viewers[i]->last_arrival_delay_us) {
            if (skip > 0) {
                --skip;
                continue;
            }
            arrival.push_back(double(delay) / 1000.0);
        }
    }
    std::printf(
        "%-22s frames %4zu  host p50 %5.2f p99 %5.2f ms  (capture %4.2f, encode %4.2f, send p50 "
        "%4.2f p99 %4.2f)  video thread %5.1f %% core, %4.2f ms/frame  last packet p50 %5.2f p99 "
        "%5.2f ms\n",
        label, kept.size(), pct(total, 0.5), pct(total, 0.99), pct(capture, 0.5), pct(encode, 0.5),
        pct(send, 0.5), pct(send, 0.99), result.cpu_percent, result.cpu_ms_per_frame,
        pct(arrival, 0.5), pct(arrival, 0.99));
    std::fflush(stdout);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
    const bool no_offload = argc > 2 && std::string(argv[2]) == "--no-offload";
    vh::test::PrivateXvfb x(1920, 1080);
    if (!x.running()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    Painter painter(x.name());
    if (!painter.ok()) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const PhaseResult one = run_phase("1 viewer", 1, 0, seconds, no_offload);
    const PhaseResult sixteen = run_phase("16 viewers", 16, 0, seconds, no_offload);
    (void)run_phase("16 viewers + 1 slow", 16, 1, seconds, no_offload);
    // Per frame, so a phase that fell behind 60 frames a second still counts at 60.
    std::printf("fan-out at 60 fps: %.2f %% of a core per extra UDP viewer (16 vs 1)\n",
                (sixteen.cpu_ms_per_frame - one.cpu_ms_per_frame) * 60.0 / 1000.0 * 100.0 / 15.0);
    return 0;
}
