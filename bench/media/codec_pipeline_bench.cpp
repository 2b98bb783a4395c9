// The host's video path end to end on an X display: capture a changed desktop,
// convert it to NV12 and encode it with the encoder selection's choice.
//
//   codec_pipeline_bench [benchmark flags]     per-frame cost on a private Xvfb
//   codec_pipeline_bench --animate SECONDS     keeps drawing moving content on $DISPLAY
//   codec_pipeline_bench --sustained SECONDS KBPS [PRESET]
//                                              captures and encodes $DISPLAY as fast as it
//                                              can; prints frames per second and CPU use
//                                              (PRESET: force that x264 preset)
//   codec_pipeline_bench --measure CMD ARGS... runs a command; prints its wall and CPU time
//
// bench/media/codec_vs_ffmpeg.sh uses the last three to compare this path with the
// ffmpeg command-line tool doing the same job on the same display.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "media/capture_desktop.hpp"
#include "media/capture_xvfb.hpp"
#include "media/codec_h264_encoder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vh::capture::DesktopCapturer;
using vh::codec::H264StreamEncoder;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Adds user and system time, which both count as load. For example, 1.6 s user and 0.7 s system
// give 1 whole second plus 1,300,000 microseconds, so 2.3 s.
double cpu_seconds(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// A 480 x 270 block of detail that moves across a changing background band, so each
// frame has real motion for the encoder and a damaged area for the capturer.
class Animator {
  public:
    // The display is borrowed and must stay open for the life of this object, because the
    // destructor still uses it. The screen must also be larger than 480 x 270, since step() takes
    // remainders by the difference. The size is read once, so a later resize is not followed.
    explicit Animator(Display* d) : d_(d) {
        const int screen = DefaultScreen(d_);
        w_ = unsigned(DisplayWidth(d_, screen));
        h_ = unsigned(DisplayHeight(d_, screen));
        gc_ = XCreateGC(d_, DefaultRootWindow(d_), 0, nullptr);
        // This has to come from malloc: XDestroyImage releases the pixel buffer together with the
        // image structure, so neither a vector nor new[] would do.
        auto* data = static_cast<char*>(std::malloc(size_t(kBlockW) * kBlockH * 4));
        for (unsigned y = 0; y < kBlockH; ++y)
            for (unsigned x = 0; x < kBlockW; ++x) {
                // Each channel follows its own formula of x and y, cut to 8 bits, which gives fine
                // detail that does not compress to almost nothing.
                const uint32_t v = ((x * 7) ^ (y * 13)) & 0xFF;
                const uint32_t rgb = (v << 16) | (((x + y) & 0xFF) << 8) | ((x * y) & 0xFF);
                std::memcpy(data + (size_t(y) * kBlockW + x) * 4, &rgb, 4);
            }
        // The pad of 32 bits matches the 4-byte pixels written above, and the final 0 lets Xlib
        // work out the row length from the width.
        image_ = XCreateImage(d_, DefaultVisual(d_, screen), unsigned(DefaultDepth(d_, screen)),
                              ZPixmap, 0, data, kBlockW, kBlockH, 32, 0);
    }
    ~Animator() {
        if (image_) XDestroyImage(image_);
        XFreeGC(d_, gc_);
    }

    void step() {
        ++frame_;
        const unsigned band = h_ / 3;
        // The multiplication wraps at 32 bits and the mask keeps a 24-bit colour, so neighbouring
        // frames get very different ones. Frame 1 gives 0x3779B1.
        XSetForeground(d_, gc_, (frame_ * 2654435761u) & 0xFFFFFF);
        XFillRectangle(d_, DefaultRootWindow(d_), gc_, 0, int(band), w_, 8);
        // On a 1920-pixel-wide screen the block has 1440 positions: step 130 puts it at 1430 and
        // step 131 at 1. The remainder keeps the whole block on screen.
        const int x = int((frame_ * 11) % (w_ - kBlockW));
        const int y = int((frame_ * 5) % (h_ - kBlockH));
        XPutImage(d_, DefaultRootWindow(d_), gc_, image_, 0, 0, x, y, kBlockW, kBlockH);
        // Xlib queues requests, so without waiting for the server here a capture right after
        // step() could still see the previous picture.
        XSync(d_, False);
    }

  private:
    static constexpr unsigned kBlockW = 480, kBlockH = 270;
    Display* d_;
    GC gc_;
    XImage* image_ = nullptr;
    unsigned w_ = 0, h_ = 0;
    uint32_t frame_ = 0;
};

// ---- Per-frame cost under Google Benchmark ------------------------------------------

void BM_CaptureConvertEncode(benchmark::State& state) {
    const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    // Declared before the animator, so it is destroyed after it and the animator can still free
    // its X objects on a live display.
    vh::test::PrivateXvfb x(w, h);
    if (!x.running()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    Animator animator(x.display());
    auto capturer = DesktopCapturer::create(0);
    auto encoder =
        H264StreamEncoder::new_with_gpu(w, h, 60, w >= 1920 ? 12000 : 8000, std::nullopt);
    if (!capturer || !encoder) {
        state.SkipWithError("capturer or encoder could not be created");
        return;
    }
    (void)capturer->capture_frame_ex(5, true, true, false);
    std::vector<double> capture_ms, encode_ms, total_ms;
    for (auto _ : state) {
        state.PauseTiming();
        animator.step();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        auto got = capturer->capture_frame_ex(50, false, true, false);
        // The call can fail or can succeed without a frame, and both end the run, since a picture
        // was drawn just before. The samples gathered so far are still summarised below.
        if (!got || !got->has_value()) {
            state.SkipWithError("no new frame");
            break;
        }
        const double c = ms_since(t0);
        auto out = encoder->encode_bgra((*got)->bgra, (*got)->width, (*got)->height, false);
        benchmark::DoNotOptimize(out);
        // Pushed before the encode time, which is taken from total_ms.back(). Both intervals start
        // at t0, so the encode figure is the total minus the capture and includes the NV12
        // conversion.
        total_ms.push_back(ms_since(t0));
        capture_ms.push_back(c);
        encode_ms.push_back(total_ms.back() - c);
    }
    // Sorts its argument in place, after which entries of the three vectors no longer belong to
    // the same frame. The medians are therefore independent, and capture plus encode need not
    // equal the total.
    auto pct = [](std::vector<double>& v, double p) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        // With 300 samples, 0.99 selects index 297. The bound matters for a p of 1, which would
        // otherwise point one past the end.
        return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
    };
    state.counters["capture_median_ms"] = pct(capture_ms, 0.5);
    state.counters["encode_median_ms"] = pct(encode_ms, 0.5);
    state.counters["total_median_ms"] = pct(total_ms, 0.5);
    state.counters["total_p99_ms"] = pct(total_ms, 0.99);
    state.SetLabel(encoder->name());
}
BENCHMARK(BM_CaptureConvertEncode)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

// ---- Helpers for the ffmpeg comparison ----------------------------------------------

int animate(double seconds) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    {
        // The inner scope ends the animator before XCloseDisplay, because its destructor still
        // needs the connection.
        Animator animator(d);
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            animator.step();
            // About 500 updates a second: every capture of either tool sees new content.
            std::this_thread::sleep_for(std::chrono::microseconds(2000));
        }
    }
    XCloseDisplay(d);
    return 0;
}

// The same steps as H264StreamEncoder::encode_bgra (conversion, then the coder), with the
// x264 preset chosen by the caller, for a like-for-like comparison.
struct PresetEncoder {
    // Must be configured for w x h, and w and h must be set, before encode() is called;
    // sustained() does both.
    std::unique_ptr<vh::platform::H264EncodeTransform> transform;
    std::vector<uint8_t> nv12;
    vh::codec::Nv12ScaleScratch scratch;
    uint32_t w = 0, h = 0;
    int64_t index = 0;

    // Scales whatever size was captured to the configured w x h, so a changed capture size does
    // not reach the coder. Returns the coded size, or 0 both when submitting fails and when no
    // picture is ready. The index advances even after a failed submit.
    size_t encode(std::span<const uint8_t> bgra, uint32_t iw, uint32_t ih) {
        vh::codec::convert_bgra_to_nv12(bgra, iw, ih, w, h, nv12, scratch);
        if (!transform->submit_nv12(nv12, index++)) return 0;
        auto out = transform->process_output();
        return out && *out ? (*out)->data.size() : 0;
    }
};

int sustained(double seconds, uint32_t kbps, const char* preset) {
    auto capturer = DesktopCapturer::create(0);
    if (!capturer) {
        std::fprintf(stderr, "%s\n", capturer.error().c_str());
        return 1;
    }
    // The encoder needs its size up front, so one frame is captured first just to learn the width
    // and height. It is not encoded or counted.
    auto first = capturer->capture_frame_ex(50, true, true, false);
    if (!first || !first->has_value()) return 1;
    const uint32_t w = (*first)->width, h = (*first)->height;
    auto encoder = H264StreamEncoder::new_with_gpu(w, h, 144, kbps, std::nullopt);
    if (!encoder) {
        std::fprintf(stderr, "%s\n", encoder.error().c_str());
        return 1;
    }
    std::optional<PresetEncoder> forced;
    std::string name = encoder->name();
    if (preset) {
        auto listed = vh::platform::enumerate_h264_encoders(false);
        if (!listed || listed->empty()) return 1;
        auto t = vh::platform::activate_h264_encoder(listed->front());
        if (!t) return 1;
        vh::platform::H264EncodeSettings st;
        st.width = w;
        st.height = h;
        st.fps = 144;
        // 288 pictures at 144 fps make a group of two seconds.
        st.gop = 288;
        st.bitrate_kbps = kbps;
        st.preset = preset;
        if (!(*t)->configure(st)) return 1;
        forced.emplace();
        // Handed over only after configure() succeeded, so a filled forced always holds a coder
        // that is ready for encode().
        forced->transform = std::move(*t);
        forced->w = w;
        forced->h = h;
        name += std::string(", preset ") + preset;
    }
    rusage r0{}, r1{};
    // Taken after all setup, right before the clock starts, so creating the capturer and encoders
    // is not charged to the result.
    getrusage(RUSAGE_SELF, &r0);
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    uint64_t frames = 0, bytes = 0;
    while (Clock::now() < end) {
        auto got = capturer->capture_frame_ex(10, false, true, false);
        // An unchanged screen or a failed call only leads to another look at the deadline. The
        // printed rate therefore counts coded pictures of changed content, not capture attempts.
        if (!got || !got->has_value()) continue;
        if (forced) {
            const size_t n = forced->encode((*got)->bgra, (*got)->width, (*got)->height);
            frames += n > 0;
            bytes += n;
            continue;
        }
        auto out = encoder->encode_bgra((*got)->bgra, (*got)->width, (*got)->height, false);
        if (out && out->has_value()) {
            ++frames;
            bytes += (*out)->data.size();
        }
    }
    // Uses the time that really passed, since the last frame may finish after the deadline.
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &r1);
    // RUSAGE_SELF covers all threads of the process, so the share can exceed 100: 3 CPU seconds in
    // 2 seconds of wall time print as 150%.
    std::printf("vellharbor %ux%u: %.1f fps, CPU %.0f%% of one core, %.1f kB/frame (%s)\n", w, h,
                double(frames) / wall, 100.0 * (cpu_seconds(r1) - cpu_seconds(r0)) / wall,
                frames ? double(bytes) / 1000.0 / double(frames) : 0.0, name.c_str());
    return 0;
}

// argv must end with a null pointer, as execvp requires. The tail of main's own argv does.
int measure(char** argv) {
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        // Returns only if the command could not be started. _exit then leaves the child without
        // running exit handlers or flushing output buffers copied from the parent, and 127 is the
        // shell's usual code for a command not found.
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage r{};
    // wait4 reports the usage of this child, including descendants it waited for itself, so the
    // parent's own CPU time stays out of the figure.
    wait4(pid, &status, 0, &r);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("measured %s: wall %.2f s, CPU %.2f s (%.0f%% of one core)\n", argv[0], wall,
                cpu_seconds(r), 100.0 * cpu_seconds(r) / wall);
    // Passes on the command's own exit code; one ended by a signal has none and is reported as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

// The helper modes are tested before Google Benchmark sees the arguments, and each returns its
// result as the exit code. A mode with too few arguments, such as --sustained 10 without a
// bitrate, matches no branch and goes on to the benchmark path.
int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--animate") == 0) return animate(std::atof(argv[2]));
    if (argc >= 4 && std::strcmp(argv[1], "--sustained") == 0)
        return sustained(std::atof(argv[2]), uint32_t(std::atoi(argv[3])),
                         argc >= 5 ? argv[4] : nullptr);
    if (argc >= 3 && std::strcmp(argv[1], "--measure") == 0) return measure(argv + 2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
