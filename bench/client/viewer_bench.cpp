// The viewer's costs per picture: decoding a 1080p frame, the pacing queue's
// hand-off, and one present pass on this machine's OpenGL (llvmpipe here).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>

#include "client/decode_worker.hpp"
#include "client/luma_sharpen.hpp"
#include "client/viewer_shader.hpp"
#include "media/codec_h264_encoder.hpp"
#include "platform/window_sdl_gl.hpp"

namespace vh::client {
namespace {

// CPU seconds of the whole process (every thread, the rasteriser's too).
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<uint8_t> pattern(uint32_t w, uint32_t h, uint32_t frame) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x + frame * 3);
            p[1] = uint8_t(y * 2 + frame);
            p[2] = uint8_t((x ^ y) + frame * 7);
            p[3] = 255;
        }
    return px;
}

// A second of 1080p60 H.264 from our encoder, decoded frame after frame;
// range(0) 1: as on a software OpenGL drawn one to one, the luma sharpened
// at 20 % after decoding (the decode thread's whole cost per picture).
void BM_DecodeWorker1080p(benchmark::State& state) {
    auto encoder = codec::H264StreamEncoder::new_with_gpu(1920, 1080, 60, 20000, std::nullopt);
    if (!encoder) {
        state.SkipWithError(encoder.error().c_str());
        return;
    }
    std::vector<protocol::EncodedVideoFrame> frames;
    for (uint32_t i = 0; frames.size() < 60 && i < 90; ++i) {
        auto out = encoder->encode_bgra(pattern(1920, 1080, i), 1920, 1080, i == 0);
        if (!out || !*out) continue;
        protocol::EncodedVideoFrame f;
        f.data = std::move((*out)->data);
        f.is_keyframe = (*out)->is_keyframe;
        f.width = 1920;
        f.height = 1080;
        f.codec = protocol::kCodecH264;
        frames.push_back(std::move(f));
    }
    auto [shared, channels] = make_viewer_shared();
    shared->sharpen_on_cpu = state.range(0) != 0;
    shared->manual_sharpness = true;
    shared->color_params.with([](ColorParams& p) { p.sharpness = 0.2f; });
    DecodeState decode;
    size_t i = 0;
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_frame(decode, *shared, frames[i]));
        // The window's side: take the picture and give its buffer back.
        shared->pacing_queue.with([](FramePacingQueue& q) {
            auto p = q.pop_next_for_present(false);
            if (p.frame) q.recycle_frame(std::move(*p.frame));
        });
        // Past the last frame the stream starts again at its keyframe.
        i = (i + 1) % frames.size();
    }
    // Every thread's CPU per picture, the sharpening's helper thread too.
    state.counters["cpu_ms"] = benchmark::Counter((process_cpu_seconds() - cpu_start) * 1000.0 /
                                                  double(std::max<int64_t>(1, state.iterations())));
}
BENCHMARK(BM_DecodeWorker1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU sharpening alone: one 1080p luma plane at 20 %.
void BM_SharpenLuma1080p(benchmark::State& state) {
    std::vector<uint8_t> luma(1920 * 1080);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = uint8_t(16 + (i * 13 + (i >> 11)) % 220);
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        sharpen_luma_plane(luma.data(), 1920, 1920, 1080, 0.2f);
        benchmark::ClobberMemory();
    }
    state.counters["cpu_ms"] = benchmark::Counter((process_cpu_seconds() - cpu_start) * 1000.0 /
                                                  double(std::max<int64_t>(1, state.iterations())));
}
BENCHMARK(BM_SharpenLuma1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Push from the decoder, pop by the window: what the hand-off itself adds.
void BM_PacingQueueHandOff(benchmark::State& state) {
    FramePacingQueue q;
    const bool smooth = state.range(0) != 0;
    for (auto _ : state) {
        DecodedFrame f;
        f.pixels = Nv12Pixels{q.take_buffer(1920 * 1080 * 3 / 2), 1920, 1080};
        f.width = 1920;
        f.height = 1080;
        q.push_frame(std::move(f));
        auto p = q.pop_next_for_present(smooth);
        if (p.frame) q.recycle_frame(std::move(*p.frame));
    }
}
BENCHMARK(BM_PacingQueueHandOff)->Arg(0)->Arg(1);

// Upload of one 1080p NV12 picture, draw with the shader, present; range(0)
// is the sharpness in percent; range(1) 1: the window on a software OpenGL,
// whose decode thread sent luma already sharpened (that cost is in
// DecodeWorker1080p/1), drawn with the unsharpened program.
void BM_PresentPass1080p(benchmark::State& state) {
    platform::GlWindowOptions o;
    o.title = "present bench";
    o.width = 1920;
    o.height = 1080;
    platform::GlWindowStep step;
    auto window = platform::GlWindow::create(o, &step);
    if (!window) {
        state.SkipWithError(("no OpenGL window: " + window.error()).c_str());
        return;
    }
    auto& w = **window;
    const float sharpness = float(state.range(0)) / 100.0f;
    const bool presharpened = state.range(1) != 0;
    const platform::ShaderParams params = {0, 1, 1, 1, sharpness, 1.0f / 1920, 1.0f / 1080, 0};
    platform::ShaderFailure why;
    auto program = w.build_program(
        kViewerVertexShader,
        viewer_fragment_shader(true, viewer_program_variant(params, presharpened) & 2), &why);
    if (!program) {
        state.SkipWithError(why.log.c_str());
        return;
    }
    (void)w.set_swap_interval(0);
    std::vector<uint8_t> nv12(1920 * 1080 * 3 / 2);
    for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = uint8_t(i * 13 + (i >> 11));
    if (presharpened) sharpen_luma_plane(nv12.data(), 1920, 1920, 1080, sharpness);
    w.create_textures(platform::TextureFormat::nv12, 1920, 1080);
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        w.upload_plane(false, nv12.data(), 1920, 1920, 1080);
        w.upload_plane(true, nv12.data() + 1920 * 1080, 1920, 960, 540);
        w.wait_previous_frame(std::chrono::milliseconds(4));
        w.clear(0.035f, 0.043f, 0.063f);
        w.draw({0, 0, 1920, 1080}, params, *program);
        w.present();
    }
    w.wait_previous_frame(std::chrono::milliseconds(100));
    // CPU milliseconds a picture costs across all threads: what the window
    // adds to the viewer's cores, free of the machine's load.
    state.counters["cpu_ms"] = benchmark::Counter((process_cpu_seconds() - cpu_start) * 1000.0 /
                                                  double(std::max<int64_t>(1, state.iterations())));
}
BENCHMARK(BM_PresentPass1080p)
    ->Args({0, 0})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vh::client
