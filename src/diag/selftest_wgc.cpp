// Check 10: the compositor capture back-end's GPU frames into a zero-copy
// encoder on the same device, and a standalone GPU encoder within the 60 fps
// budget. X11 has no compositor capture, so on this platform the back-end
// reports itself absent and the check is skipped with that text: failing it
// would make the self-test unpassable on every Linux machine.

#include "diag/selftest_helpers.hpp"
#include "diag/selftest_run.hpp"
#include "media/capture_frame.hpp"
#include "media/codec_h264_encoder.hpp"

namespace vh::selftest {

asio::awaitable<Status> check_10_wgc(SelftestRun& run) {
    auto& st = run.state;
    auto capturer = capture::DesktopCapturer::new_wgc_only();
    if (!capturer) {
        say("  SKIP [WGC Zero-Copy + Standalone GPU]: " + capturer.error());
        co_return ok();
    }
    const auto gpu = capturer->gpu_device();
    if (!gpu) co_return fail("Check 10: WGC capturer returned gpu_device() == None");
    auto zero_copy = codec::H264StreamEncoder::new_with_gpu(st.encode_width, st.encode_height,
                                                            kCodecFps, kCodecBitrateKbps, gpu);
    if (!zero_copy) co_return std::move(zero_copy).take_error();
    if (zero_copy->device_identity() != gpu->device.get())
        co_return fail("Check 10: WGC GPU device not accepted for zero-copy by encoder '" +
                       zero_copy->name() + "'");

    std::vector<float> capture_ms, zero_copy_ms;
    std::string backend;
    uint64_t encoded = 0;
    for (int attempt = 0; attempt < 8 && encoded < 5; ++attempt) {
        auto got = capturer->capture_frame_ex(80, true, false, false);
        if (!got) co_return std::move(got).take_error();
        if (!got->has_value()) continue;
        const capture::CaptureResult& frame = **got;
        if (frame.method == capture::labels::kGdiInit) continue;  // its texture goes with it
        if (!frame.method.starts_with("WGC"))
            co_return fail("Check 10: expected WGC backend, got '" + std::string(frame.method) +
                           "'");
        if (!frame.gpu)
            co_return fail("Check 10: WGC frame " + std::to_string(encoded) +
                           " returned gpu_tex == None");
        backend = std::string(frame.method);
        capture_ms.push_back(us_to_ms(frame.capture_us));
        auto out = zero_copy->encode_gpu_texture(frame.gpu->texture, frame.width, frame.height,
                                                 encoded == 0);
        if (!out) co_return std::move(out).take_error();
        if (out->has_value()) {
            zero_copy_ms.push_back(us_to_ms((*out)->encode_us));
            ++encoded;
        }
    }
    if (encoded < 3)
        co_return fail("Check 10: expected >= 3 WGC zero-copy encoded frames, got " +
                       std::to_string(encoded));

    auto standalone = codec::H264StreamEncoder::new_with_gpu(
        st.encode_width, st.encode_height, kCodecFps, kCodecBitrateKbps, std::nullopt);
    if (!standalone) co_return std::move(standalone).take_error();
    if (standalone->name().find("[GPU-D3D11]") == std::string::npos)
        co_return fail("Check 10: standalone MfH264Encoder::new fell back to '" +
                       standalone->name() + "'");
    if (auto first =
            standalone->encode_bgra(st.first_bgra, st.capture_width, st.capture_height, true);
        !first)
        co_return std::move(first).take_error();
    std::vector<float> standalone_ms;
    for (int i = 0; i < 4; ++i) {
        auto out =
            standalone->encode_bgra(st.first_bgra, st.capture_width, st.capture_height, false);
        if (!out) co_return std::move(out).take_error();
        if (out->has_value()) standalone_ms.push_back(us_to_ms((*out)->encode_us));
    }
    const float standalone_avg = average_ms(standalone_ms);
    if (standalone_avg >= 16.0f)
        co_return fail("Check 10: standalone GPU upload avg encode " + ms2(standalone_avg) +
                       " ms >= 16.0 ms on " + standalone->name());
    say("  OK [WGC Zero-Copy + Standalone GPU]: backend=" + backend + " (cap avg " +
        ms2(average_ms(capture_ms)) + " ms) | " + zero_copy->name() + " zero-copy avg " +
        ms2(average_ms(zero_copy_ms)) + " ms | standalone GPU upload avg " + ms2(standalone_avg) +
        " ms");
    co_return ok();
}

}  // namespace vh::selftest
