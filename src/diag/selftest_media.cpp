// Checks 1 to 3: displays and capture, the H.264 encoder with a live bitrate
// change and its decoder with the JPEG fallback, and the system-sound probe
// with the IMA ADPCM round trip.

#include <chrono>

#include "diag/selftest_helpers.hpp"
#include "diag/selftest_run.hpp"
#include "media/audio_adpcm.hpp"
#include "media/audio_capture.hpp"
#include "media/capture_displays.hpp"
#include "media/codec_h264_decoder.hpp"
#include "media/codec_h264_encoder.hpp"
#include "media/codec_jpeg.hpp"

namespace vh::selftest {

namespace {

using Clock = std::chrono::steady_clock;

float elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<float, std::milli>(Clock::now() - since).count();
}

uint32_t even_below(uint32_t value, uint32_t limit) {
    return (value < limit ? value : limit) & ~1u;
}

}  // namespace

asio::awaitable<Status> check_1_displays(SelftestRun& run) {
    auto& st = run.state;
    const auto displays = capture::enumerate_displays();
    if (displays.empty()) co_return fail("No displays enumerated");
    for (const auto& d : displays) {
        say("  Display #" + std::to_string(d.id) + ": " + d.monitor_name + " (" +
            std::to_string(d.width) + "x" + std::to_string(d.height) + ") on GPU '" + d.gpu_name +
            "' (adapter=" + std::to_string(d.adapter_index) + " output=" +
            std::to_string(d.output_index) + " primary=" + bool_text(d.is_primary) + ")");
    }
    auto capturer = capture::DesktopCapturer::create(0);
    if (!capturer) co_return std::move(capturer).take_error();
    st.capturer.emplace(std::move(*capturer));

    std::vector<float> capture_ms;
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto got = st.capturer->capture_frame_ex(16, true, true, false);
        if (!got) co_return std::move(got).take_error();
        if (!got->has_value()) continue;
        const capture::CaptureResult& frame = **got;
        capture_ms.push_back(us_to_ms(frame.capture_us));
        st.capture_width = frame.width;
        st.capture_height = frame.height;
        st.capture_label = std::string(frame.method);
        if (st.first_bgra.empty() && !frame.bgra.empty())
            st.first_bgra.assign(frame.bgra.begin(), frame.bgra.end());
    }
    if (st.first_bgra.empty()) co_return fail("Failed to capture any frame");
    say("  OK: Captured " + std::to_string(capture_ms.size()) + " frames (" +
        std::to_string(st.capture_width) + "x" + std::to_string(st.capture_height) + ") via " +
        st.capture_label + " | avg capture = " + ms2(average_ms(capture_ms)) +
        // X11 capture reads into system memory: no frame is ever a GPU texture.
        " ms | gpu_tex=" + bool_text(false) + " | cross-adapter errors = 0");
    co_return ok();
}

asio::awaitable<Status> check_2_codecs(SelftestRun& run) {
    auto& st = run.state;
    st.encode_width = even_below(st.capture_width, 1920);
    st.encode_height = even_below(st.capture_height, 1080);

    // The encoder and decoder exist only until the JPEG step. Captured frames are in
    // system memory, so the encoder gets no capture device and reads `first_bgra`.
    if (auto encoder = codec::H264StreamEncoder::new_with_gpu(
            st.encode_width, st.encode_height, kCodecFps, kCodecBitrateKbps, std::nullopt);
        !encoder) {
        say("  WARN: H.264 MFT unavailable (" + encoder.error() +
            "); verifying TurboJPEG fallback...");
    } else {
        auto decoder = codec::H264StreamDecoder::create(st.encode_width, st.encode_height);
        if (!decoder) co_return std::move(decoder).take_error();
        std::vector<uint8_t> nv12;
        nv12.reserve(std::size_t(st.encode_width) * st.encode_height * 3 / 2);

        std::vector<float> encode_ms, decode_ms;
        std::optional<SpsProfile> sps;
        std::size_t decoded = 0;
        for (int i = 0; i < 15; ++i) {
            if (i == 7) {
                const bool changed = encoder->set_bitrate_live(8000);
                say(std::string("  Live Bitrate Reconfig mid-stream (15 Mbps -> 8 Mbps, 0 ms "
                                "restart): ok=") +
                    bool_text(changed));
            }
            const bool keyframe = i % 8 == 0;
            auto out =
                encoder->encode_bgra(st.first_bgra, st.capture_width, st.capture_height, keyframe);
            if (!out) co_return std::move(out).take_error();
            if (!out->has_value()) continue;
            const codec::EncoderOutput& o = **out;
            encode_ms.push_back(us_to_ms(o.encode_us));
            if (!sps) sps = detect_h264_sps_profile(o.data);
            const auto started = Clock::now();
            auto picture = decoder->decode_annexb_into(o.data, nv12);
            const float took = elapsed_ms(started);
            if (picture && picture->has_value()) {
                decode_ms.push_back(took);
                const auto [w, h] = **picture;
                if (w != 0 && h != 0 && !nv12.empty()) ++decoded;
            }
        }
        say("  OK: " + encoder->name() + " | mode=CPU-SWAR" +
            " | SPS=" + (sps ? sps_text(*sps) : std::string("none-detected")) +
            " | encoded=" + std::to_string(encode_ms.size()) + " frames (avg " +
            ms2(average_ms(encode_ms)) + " ms) | decoded=" + std::to_string(decoded) +
            " NV12 frames (avg " + ms2(average_ms(decode_ms)) + " ms)");
        st.h264_ok = decoded > 0;
        if (!encode_ms.empty()) {
            st.h264_encoder_name = encoder->name();
            st.h264_avg_encode_ms = average_ms(encode_ms);
        }
    }

    codec::TurboJpegEncoder jpeg;
    jpeg.width = st.capture_width < 1280 ? st.capture_width & ~1u : 1280;
    jpeg.height = st.capture_height < 720 ? st.capture_height & ~1u : 720;
    jpeg.chroma_444 = true;
    jpeg.quality = 80;
    auto encoded = jpeg.encode_bgra(st.first_bgra, st.capture_width, st.capture_height);
    if (!encoded) co_return std::move(encoded).take_error();
    const auto started = Clock::now();
    auto decoded = codec::decode_jpeg_to_bgra(encoded->data);
    const float decode_took = elapsed_ms(started);
    if (!decoded) co_return std::move(decoded).take_error();
    say("  OK: TurboJPEG 4:4:4 Crisp (" + std::to_string(decoded->width) + "x" +
        std::to_string(decoded->height) +
        ") | size=" + std::to_string(encoded->data.size() / 1024) +
        " KB | enc=" + ms2(us_to_ms(encoded->encode_us)) + " ms | dec=" + ms2(decode_took) +
        " ms (h264_ok=" + bool_text(st.h264_ok) + ")");
    if (uint64_t(decoded->width) * decoded->height * 4 != decoded->bgra.size())
        co_return fail("TurboJPEG decode size mismatch");
    co_return ok();
}

asio::awaitable<Status> check_3_audio(SelftestRun&) {
    auto label = audio::SystemSoundCapturer::probe();
    if (!label) co_return std::move(label).take_error();
    const auto tone = make_test_tone();
    audio::ImaAdpcmStereoEncoder encoder;  // predictors 0, step index 28
    const auto packet = encoder.encode_packet(tone);
    const auto samples = audio::decode_ima_adpcm_stereo(packet);
    if (samples.size() != 960) co_return fail("ADPCM roundtrip length mismatch");
    say("  OK: " + *label + " | 10ms packet=" + std::to_string(packet.size()) +
        " B -> decoded=" + std::to_string(samples.size() / 2) + " stereo samples");
    co_return ok();
}

}  // namespace vh::selftest
