// Per-frame costs of the video codec path: NV12 conversion (plain and vectorised),
// libx264 encoding (median and p99 per frame, by preset and thread count), H.264
// decoding and JPEG coding.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "media/codec_annexb.hpp"
#include "media/codec_h264_decoder.hpp"
#include "media/codec_h264_encoder.hpp"
#include "media/codec_jpeg.hpp"
#include "media/codec_nv12.hpp"

namespace {

using namespace vh;
using Clock = std::chrono::steady_clock;

// The generator starts from the same seed on each call, so every run, and every kernel, converts
// identical noise and the timings can be compared. Each byte is the low 8 bits of one generator
// output, the alpha byte included.
std::vector<uint8_t> random_bgra(uint32_t w, uint32_t h) {
    std::mt19937 rng(7);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (auto& b : px) b = uint8_t(rng());
    return px;
}

// Desktop-like content that moves: gradients, a moving block and a band of text-like
// detail, so the encoder does real motion search instead of coding noise or nothing.
std::vector<uint8_t> desktop_frame(uint32_t w, uint32_t h, uint32_t f) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    // The block is a quarter of the height on each side and moves 9 pixels right and 5 down per
    // frame, wrapping before it would leave the picture. At 1920x1080 box is 270, so bx runs
    // modulo 1650: frame 183 has bx 1647 and frame 184 starts again at 6.
    const uint32_t box = h / 4, bx = (f * 9) % (w - box), by = (f * 5) % (h - box);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
            const bool in_box = x >= bx && x < bx + box && y >= by && y < by + box;
            // The pattern covers the rows strictly between h / 2 and h / 2 + 64, which is 541 to
            // 603 at 1080 lines. Three of every 11 pixels along a row are dark, and adding f
            // shifts the pattern each frame, so this band changes as well as the block.
            const bool text = y > h / 2 && y < h / 2 + 64 && ((x * 7 + y * 3 + f) % 11) < 3;
            // The block wins over the text and the text over the gradient. Dividing by w + 64
            // keeps the gradient below 255 for f up to 64; in later frames the right edge passes
            // 255 and wraps in the cast to a byte.
            p[0] = uint8_t(in_box ? 200 : text ? 20 : (x + f) * 255 / (w + 64));
            p[1] = uint8_t(in_box ? 60 : text ? 20 : y * 255 / h);
            p[2] = uint8_t(in_box ? 30 : text ? 20 : 128);
            p[3] = 255;
        }
    }
    return px;
}

// Sorts the caller's samples in place, so their time order is gone afterwards. With no samples it
// adds no counters, which keeps the index arithmetic below from running on an empty vector.
void report_percentiles(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // With 300 samples the median is ms[150] and p99 is ms[297], the third slowest frame. An even
    // count takes the upper of the two middle values, not their mean.
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// ---- NV12 conversion -----------------------------------------------------------------

void BM_Nv12Direct_Scalar(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const auto px = random_bgra(w, h);
    // NV12 takes 12 bits per pixel: a full-size luma plane and a half-size interleaved chroma
    // plane, 3,110,400 bytes at 1920x1080. The reference converter gets only a raw pointer, so the
    // buffer must have its full size before the loop.
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
    for (auto _ : state) {
        codec::reference::bgra_to_nv12_direct(px.data(), w, h, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Nv12Direct_Scalar)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);

void nv12_vector(benchmark::State& state, const char* kernel) {
    // The kernel is chosen by name before any buffer is built. If the choice is refused, the run
    // is reported as skipped instead of timing some other kernel under this name.
    if (!codec::use_nv12_kernel(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const auto px = random_bgra(w, h);
    // Both out and scratch live outside the loop, so storage set up by the first conversion can be
    // used again and the later iterations measure mostly the conversion itself.
    std::vector<uint8_t> out;
    codec::Nv12ScaleScratch scratch;
    scratch.helper_threads = 0;  // one thread: the kernel's own speed
    for (auto _ : state) {
        codec::convert_bgra_to_nv12(px, w, h, w, h, out, scratch);
        benchmark::DoNotOptimize(out.data());
    }
    // The choice is not passed to convert_bgra_to_nv12, so it outlasts this function. Asking for
    // avx2 again keeps an sse2 run from also setting the kernel for the benchmarks that convert
    // pictures later.
    codec::use_nv12_kernel("avx2");
}
void BM_Nv12Direct_Sse2(benchmark::State& s) {
    nv12_vector(s, "sse2");
}
void BM_Nv12Direct_Avx2(benchmark::State& s) {
    nv12_vector(s, "avx2");
}
BENCHMARK(BM_Nv12Direct_Sse2)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12Direct_Avx2)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// The conversion as the encoder runs it: range(2) helper threads beside the caller, and
// a new source picture each time from a set larger than the processor's caches, as a
// fresh capture is.
void BM_Nv12Direct_Bands(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    std::vector<std::vector<uint8_t>> pictures;
    // The eight pictures hold the same bytes, because the seed is fixed, but sit in separate
    // buffers; the separate memory is what matters here. At 1920x1080 each is 8,294,400 bytes,
    // about 66 MB together.
    for (uint32_t i = 0; i < 8; ++i) pictures.push_back(random_bgra(w, h));
    std::vector<uint8_t> out;
    codec::Nv12ScaleScratch scratch;
    scratch.helper_threads = unsigned(state.range(2));
    size_t i = 0;
    std::vector<double> ms;
    for (auto _ : state) {
        // Google Benchmark reports a mean over the iterations, so each conversion is also timed by
        // hand to give report_percentiles its samples.
        const auto t0 = Clock::now();
        codec::convert_bgra_to_nv12(pictures[i++ % pictures.size()], w, h, w, h, out, scratch);
        benchmark::DoNotOptimize(out.data());
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report_percentiles(state, ms);
}
BENCHMARK(BM_Nv12Direct_Bands)
    ->ArgNames({"w", "h", "helpers"})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3, 5, 7}})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 3})
    ->Unit(benchmark::kMillisecond);

void BM_Nv12Scaled1080To720_Scalar(benchmark::State& state) {
    const auto px = random_bgra(1920, 1080);
    std::vector<uint8_t> out(1280 * 720 * 3 / 2);
    for (auto _ : state) {
        codec::reference::bgra_to_nv12_scaled(px.data(), 1920, 1080, 1280, 720, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Nv12Scaled1080To720_Scalar)->Unit(benchmark::kMillisecond);

void BM_Nv12Scaled1080To720_Vector(benchmark::State& state) {
    const auto px = random_bgra(1920, 1080);
    std::vector<uint8_t> out;
    // helper_threads keeps its default here, unlike in nv12_vector, which sets it to 0. This
    // figure therefore shows the conversion as configured by default and is not a pure kernel
    // speed to set beside the sse2 and avx2 runs.
    codec::Nv12ScaleScratch scratch;
    for (auto _ : state) {
        codec::convert_bgra_to_nv12(px, 1920, 1080, 1280, 720, out, scratch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(codec::nv12_kernel_name());
}
BENCHMARK(BM_Nv12Scaled1080To720_Vector)->Unit(benchmark::kMillisecond);

// ---- H.264 ---------------------------------------------------------------------------

constexpr uint32_t kFrames = 60;

// Converts the whole clip ahead of time so that the encoder loop times neither drawing nor
// conversion. All pictures stay in memory at once: 60 of them at 1920x1080 take about 187 MB.
std::vector<std::vector<uint8_t>> nv12_clip(uint32_t w, uint32_t h) {
    std::vector<std::vector<uint8_t>> clip;
    codec::Nv12ScaleScratch scratch;
    for (uint32_t f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> nv12;
        codec::convert_bgra_to_nv12(desktop_frame(w, h, f), w, h, w, h, nv12, scratch);
        clip.push_back(std::move(nv12));
    }
    return clip;
}

// The software coder straight through the platform layer, so preset and thread count
// can be varied: range(2) threads (0 = the program's choice), range(3) 0 = the
// program's preset, 1 = ultrafast, 2 = superfast.
void BM_X264Encode(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    auto listed = platform::enumerate_h264_encoders(false);
    if (!listed || listed->empty()) {
        state.SkipWithError("libx264 not available");
        return;
    }
    auto transform = platform::activate_h264_encoder(listed->front());
    if (!transform) {
        state.SkipWithError(transform.error().c_str());
        return;
    }
    platform::H264EncodeSettings s;
    s.width = w;
    s.height = h;
    s.fps = 60;
    // At 60 frames per second a group of 120 pictures lasts two seconds.
    s.gop = 120;
    s.bitrate_kbps = w >= 1920 ? 12000 : 8000;
    s.threads = uint32_t(state.range(2));
    // range(3) is used directly as an index, so the registered arguments must stay within 0 to 2,
    // and a new preset needs an entry here. The empty string leaves the preset to the platform
    // layer, as 0 does for threads.
    const char* presets[] = {"", "ultrafast", "superfast"};
    s.preset = presets[state.range(3)];
    // The settings have to be accepted before the first picture is submitted, so a refusal ends
    // the run here, before the costly clip is built.
    if (!(*transform)->configure(s)) {
        state.SkipWithError("configure failed");
        return;
    }
    const auto clip = nv12_clip(w, h);
    std::vector<double> ms, collect_us;
    int64_t index = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        // The clip repeats after 60 pictures while index keeps rising, so the coder never sees the
        // same index twice. Picture 60 reuses the pixels of picture 0, which gives one abrupt jump
        // in content per pass.
        const auto t0 = Clock::now();
        (void)(*transform)->submit_nv12(clip[index % kFrames], index);
        const auto t1 = Clock::now();
        auto out = (*transform)->process_output();
        const auto t2 = Clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
        // Taking the coded picture out of the coder, apart from coding it.
        collect_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        // Two checks are needed because the call can fail or can succeed without a coded picture;
        // either case adds no bytes, though its time still counts.
        if (out && *out) bytes += (*out)->data.size();
        ++index;
    }
    report_percentiles(state, ms);
    std::sort(collect_us.begin(), collect_us.end());
    if (!collect_us.empty()) state.counters["collect_us"] = collect_us[collect_us.size() / 2];
    // Divides by the pictures submitted, not by those that came out, and the lower bound of 1
    // avoids dividing by zero if the loop never ran. As a yardstick, 12000 kbit/s at 60 fps allows
    // 12000 / 8 / 60 = 25 kB per frame.
    state.counters["kB_per_frame"] = double(bytes) / 1000.0 / double(std::max<int64_t>(index, 1));
    state.SetLabel(
        std::string(s.preset.empty() ? "default preset" : s.preset) + ", " +
        (s.threads ? std::to_string(s.threads) : "default") + " threads (" +
        std::to_string(platform::x264_thread_count(std::thread::hardware_concurrency())) +
        " by default)");
}
// The fixed 300 iterations make five passes over the 60-frame clip and give every thread and
// preset combination the same pictures and the same number of samples for p99.
BENCHMARK(BM_X264Encode)
    ->ArgNames({"w", "h", "threads", "preset"})
    ->Args({1280, 720, 0, 0})
    ->Args({1920, 1080, 0, 0})
    ->Args({1920, 1080, 1, 1})
    ->Args({1920, 1080, 2, 1})
    ->Args({1920, 1080, 4, 1})
    ->Args({1920, 1080, 8, 1})
    ->Args({1920, 1080, 12, 1})
    ->Args({1920, 1080, 6, 2})
    ->Args({1280, 720, 6, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

// The whole encoder as the host uses it: BGRA in, conversion included.
void BM_EncoderEncodeBgra(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    auto enc =
        codec::H264StreamEncoder::new_with_gpu(w, h, 60, w >= 1920 ? 12000 : 8000, std::nullopt);
    if (!enc) {
        state.SkipWithError(enc.error().c_str());
        return;
    }
    // Drawing a frame costs time of its own, so 30 frames are made beforehand and then cycled.
    // They stay in BGRA because the conversion is part of what is measured.
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t f = 0; f < 30; ++f) frames.push_back(desktop_frame(w, h, f));
    std::vector<double> ms;
    uint32_t f = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto out = enc->encode_bgra(frames[f++ % frames.size()], w, h, false);
        benchmark::DoNotOptimize(out);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report_percentiles(state, ms);
    // The encoder is picked inside new_with_gpu, so the label records which one these numbers
    // belong to.
    state.SetLabel(enc->name());
}
BENCHMARK(BM_EncoderEncodeBgra)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

// The scan every coded picture gets on its way out of the encoder (parameter
// sets and IDR), over a second of 1080p pictures from our encoder.
void BM_ScanAccessUnit1080p(benchmark::State& state) {
    auto enc = codec::H264StreamEncoder::new_with_gpu(1920, 1080, 60, 12000, std::nullopt);
    if (!enc) {
        state.SkipWithError(enc.error().c_str());
        return;
    }
    std::vector<std::vector<uint8_t>> units;
    // A call may return no picture, so up to 90 frames are offered to collect 60 units. The limit
    // on f ends the loop even if the encoder keeps withholding output.
    for (uint32_t f = 0; units.size() < 60 && f < 90; ++f) {
        auto out = enc->encode_bgra(desktop_frame(1920, 1080, f), 1920, 1080, f == 0);
        if (out && *out) units.push_back(std::move((*out)->data));
    }
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec::scan_access_unit(units[i]));
        // Coded pictures differ in size, so the bytes are summed per scan instead of multiplying
        // one size by the iteration count.
        bytes += units[i].size();
        i = (i + 1) % units.size();
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_ScanAccessUnit1080p)->Unit(benchmark::kMicrosecond);

void BM_H264Decode(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    auto enc =
        codec::H264StreamEncoder::new_with_gpu(w, h, 60, w >= 1920 ? 12000 : 8000, std::nullopt);
    if (!enc) {
        state.SkipWithError(enc.error().c_str());
        return;
    }
    std::vector<std::vector<uint8_t>> stream;
    for (uint32_t f = 0; f < kFrames; ++f) {
        // The last argument is true for the first frame only. The timed loop returns to that unit
        // whenever the stream repeats, and relies on it being a keyframe.
        auto out = enc->encode_bgra(desktop_frame(w, h, f), w, h, f == 0);
        if (out && *out) stream.push_back((*out)->data);
    }
    std::vector<double> ms;
    std::vector<uint8_t> picture;
    // This decoder mainly gives dec its type: the first iteration has i equal to 0 and replaces it
    // before decoding anything.
    auto dec = codec::H264StreamDecoder::create(w, h);
    size_t i = 0;
    for (auto _ : state) {
        // Predicted pictures depend on the ones decoded before them, so the stream cannot simply
        // wrap from its last unit to its first. A fresh decoder begins each pass, and creating it
        // is kept out of the timing. With 60 units and 300 iterations this happens five times.
        if (i % stream.size() == 0) {
            state.PauseTiming();
            dec = codec::H264StreamDecoder::create(w, h);  // start again at the keyframe
            state.ResumeTiming();
        }
        const auto t0 = Clock::now();
        auto size = dec->decode_annexb_into(stream[i++ % stream.size()], picture);
        benchmark::DoNotOptimize(size);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report_percentiles(state, ms);
}
BENCHMARK(BM_H264Decode)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

// ---- JPEG ----------------------------------------------------------------------------

// range(2): output size equal to the capture (0) or 1280 x 720 (1); range(3): 4:4:4.
void BM_JpegEncode(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const bool scaled = state.range(2) != 0;
    // Only the output size changes with scaled; the source stays w x h, so the 1920x1080 to
    // 1280x720 case includes the cost of shrinking the picture.
    auto enc = codec::TurboJpegEncoder::configured(scaled ? 1280 : w, scaled ? 720 : h,
                                                   state.range(3) != 0, 40000);
    const auto px = desktop_frame(w, h, 3);
    size_t bytes = 0;
    for (auto _ : state) {
        auto out = enc.encode_bgra(px, w, h);
        // Keeps the size of the latest successful picture. The input never changes, so one size is
        // enough for the counter.
        if (out) bytes = out->data.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["kB"] = double(bytes) / 1000.0;
    // Read from the encoder after the loop, so the label shows the chroma mode and quality it
    // ended up with, not just the values asked for.
    state.SetLabel(codec::jpeg_encoder_name(enc.chroma_444, enc.quality));
}
BENCHMARK(BM_JpegEncode)
    ->ArgNames({"w", "h", "to720", "444"})
    ->Args({1280, 720, 0, 0})
    ->Args({1920, 1080, 0, 0})
    ->Args({1920, 1080, 0, 1})
    ->Args({1920, 1080, 1, 0})
    ->Unit(benchmark::kMillisecond);

void BM_JpegDecode(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    auto enc = codec::TurboJpegEncoder::configured(w, h, false, 40000);
    // Encoded once, outside the loop, from the same frame number as BM_JpegEncode, so only
    // decoding is timed. Each iteration also creates and releases its own decoded image.
    auto jpeg = enc.encode_bgra(desktop_frame(w, h, 3), w, h);
    if (!jpeg) {
        state.SkipWithError(jpeg.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto img = codec::decode_jpeg_to_bgra(jpeg->data);
        benchmark::DoNotOptimize(img);
    }
}
BENCHMARK(BM_JpegDecode)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_JpegScale1080To720(benchmark::State& state) {
    const auto px = random_bgra(1920, 1080);
    // Both scalers receive raw pointers, so the full 1280 x 720 x 4 bytes must exist beforehand.
    // Sharing the input and this buffer leaves the scaler as the only difference between Arg(0)
    // and Arg(1).
    std::vector<uint8_t> out(1280 * 720 * 4);
    for (auto _ : state) {
        if (state.range(0))
            codec::scale_bgra_bilinear(px.data(), 1920, 1080, out.data(), 1280, 720);
        else
            codec::reference::scale_bgra_bilinear(px.data(), 1920, 1080, out.data(), 1280, 720);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(state.range(0) ? "vectorised" : "scalar");
}
BENCHMARK(BM_JpegScale1080To720)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
