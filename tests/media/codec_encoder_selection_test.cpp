/*
 * Runs encoder selection, probing and encoding against scripted coders, so that refusals,
 * fallbacks and timing can be checked without hardware. A test fills a FakeProvider's lists and
 * behaviour_of, then builds an encoder through new_with_gpu, which walks the candidates, or
 * through init_single_encoder, which takes one activation and leaves probing to the caller.
 * Results are read from the encoder, from exact error texts and from fake.log, which gathers the
 * calls of all attempts made through that provider. The behaviour must be set before the encoder
 * is built, because it is looked up at activation.
 */
#include <gtest/gtest.h>

#include "codec_fake_encoder.hpp"
#include "media/codec_h264_encoder.hpp"

namespace vh::codec {
namespace {

using testing::FakeBehaviour;
using testing::FakeProvider;
using testing::hw;
using testing::sw;

// A clock that moves by `step` each time it is read, so probe timings are exact.
ClockFn stepping_clock(std::chrono::microseconds step) {
    // The time point is shared, so copies of the returned function advance one clock. Two
    // consecutive reads are exactly `step` apart.
    auto t = std::make_shared<EncodeClock::time_point>();
    return [t, step] {
        *t += step;
        return *t;
    };
}

// The provider keeps a pointer to `fake`, which must therefore outlive the environment. With 1 us
// per clock read, the fake hardware stays far below the probe's latency limits.
EncoderEnvironment env_of(FakeProvider& fake, std::vector<capture::HardwareEncodeGpu> gpus = {}) {
    return {fake.provider(), [gpus] { return gpus; }, stepping_clock(std::chrono::microseconds(1))};
}

// The device is a one-byte allocation that serves only as a non-null identity and must not be
// dereferenced. The deleter casts back to char so that delete matches new. Nodes with names of
// equal length get equal LUIDs.
capture::HardwareEncodeGpu gpu_of(uint32_t vendor, bool video, const std::string& node) {
    capture::HardwareEncodeGpu g;
    g.device = std::shared_ptr<platform::GpuDevice>(
        reinterpret_cast<platform::GpuDevice*>(new char),
        [](platform::GpuDevice* p) { delete reinterpret_cast<char*>(p); });
    g.render_node = node;
    g.vendor_id = vendor;
    g.video_support = video;
    g.adapter_luid = {uint32_t(node.size()), 226};
    return g;
}

TEST(EncoderSelection, ClampsSizeRateAndBitrate) {
    struct Case {
        uint32_t w, h, fps, kbps;
        ClampedEncodeParams want;
    };
    // Sizes are made even by rounding down and then raised to the minimum: 119 becomes 118, then
    // 120, while 1081 becomes 1080. Rates are held to 15..144 fps and 1000..120000 kbps. The last
    // case sits on both lower rate limits and passes unchanged.
    const Case cases[] = {{161, 119, 10, 500, {160, 120, 15, 1000}},
                          {1921, 1081, 200, 200000, {1920, 1080, 144, 120000}},
                          {100, 1366, 60, 8000, {160, 1366, 60, 8000}},
                          {1280, 720, 15, 1000, {1280, 720, 15, 1000}}};
    for (const auto& c : cases) {
        const auto p = clamp_encode_params(c.w, c.h, c.fps, c.kbps);
        EXPECT_EQ(p.width, c.want.width);
        EXPECT_EQ(p.height, c.want.height);
        EXPECT_EQ(p.fps, c.want.fps);
        EXPECT_EQ(p.bitrate_kbps, c.want.bitrate_kbps);
    }
}

TEST(EncoderSelection, HardwareNameAndVendorFilter) {
    struct Case {
        const char* name;
        const char* vendor;
        bool require;
        uint32_t vendor_id;
        bool allowed;
    };
    // A Microsoft or D3D12 name is refused even with NVIDIA's vendor id, while a neutral name is
    // accepted on a known vendor id and a vendor's name is enough when the id is empty. With
    // `require` set, an Intel entry is refused for an NVIDIA GPU (0x10DE) but kept for 0x5143,
    // which is none of the three vendors matched here.
    const Case cases[] = {
        {"Microsoft H.264 Encoder MFT", "VEN_10DE", false, 0, false},
        {"NVIDIA D3D12 encoder", "VEN_10DE", false, 0, false},
        {"H264 Encoder MFT", "VEN_8086", false, 0, true},
        {"Some Encoder", "VEN_1234", false, 0, false},
        {"NVIDIA H.264 Encoder MFT", "", false, 0, true},
        {"Intel Quick Sync Video H.264 Encoder MFT", "VEN_8086", true, 0x10DE, false},
        {"Intel Quick Sync Video H.264 Encoder MFT", "VEN_8086", true, 0x5143, true},
        {"Intel Quick Sync Video H.264 Encoder MFT", "", true, 0x8086, true},
        {"AMDh264Encoder", "", true, 0x1002, true},
        {"VAAPI H.264 Encoder (/dev/dri/renderD128)", "VEN_1002", true, 0x1002, true},
        {"VAAPI H.264 Encoder (/dev/dri/renderD128)", "VEN_1002", true, 0x10DE, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_allowed_hardware_encoder(c.name, c.vendor, c.require, c.vendor_id), c.allowed)
            << c.name << " / " << c.vendor;
}

TEST(EncoderSelection, ProbeLatencyBudget) {
    EXPECT_TRUE(check_probe_latency("X", 15000, 15000, false).ok());
    // The average is taken in whole microseconds: 16001 and 15000 give 15500, which still passes,
    // while 16002 gives 15501 and fails below.
    EXPECT_TRUE(check_probe_latency("X", 16001, 15000, false).ok());
    // An average of 8 ms is well within the budget; the second picture alone fails, being over
    // 15000 us. The first has no such limit, as 16001 passed.
    auto slow2 = check_probe_latency("X", 1000, 15001, false);
    ASSERT_FALSE(slow2.ok());
    EXPECT_EQ(slow2.error(),
              "Hardware MFT X exceeded latency budget (8.00 ms avg > 15.5 ms); falling back to "
              "Sync High-Profile MFT");
    EXPECT_FALSE(check_probe_latency("X", 16002, 15000, false).ok());
    EXPECT_TRUE(check_probe_latency("G", 20000, 15500, true).ok());
    // GPU input allows an 18000 us average: 20501 and 15500 give 18000, 20502 gives 18001. The
    // second time may be 15500 here, above the CPU-input limit.
    EXPECT_TRUE(check_probe_latency("G", 20501, 15500, true).ok());
    auto gpu = check_probe_latency("G", 20502, 15500, true);
    ASSERT_FALSE(gpu.ok());
    EXPECT_EQ(gpu.error(), "GPU MFT G exceeded latency budget (18.00 ms avg)");
    // A wrapping 64-bit sum would be 4 and its average 2 us, which would pass, so the overflow has
    // to be caught.
    EXPECT_FALSE(check_probe_latency("G", UINT64_MAX, 5, true).ok());
}

TEST(EncoderSelection, ProbePicturesFollowThePattern) {
    std::vector<uint8_t> a, b;
    fill_probe_nv12(a, 32, 16, 0);
    fill_probe_nv12(b, 32, 16, 1);
    ASSERT_EQ(a.size(), 32u * 16 * 3 / 2);
    EXPECT_NE(a, b);
    // k = 0, (x, y) = (0, 0): t = 0, cell bit clear -> 214; (8, 0): bit set -> 24 + 24.
    EXPECT_EQ(a[0], 214);
    EXPECT_EQ(a[8], 48);
    // Chroma starts after the 32 x 16 luma bytes, at offset 512, as interleaved U and V. From k =
    // 0 to k = 1, U rises by 7 and V falls by 7.
    EXPECT_EQ(a[32 * 16], 96);
    EXPECT_EQ(a[32 * 16 + 1], 160);
    // k = 1: s = 7, pair 0 -> U = 103, V = 153.
    EXPECT_EQ(b[32 * 16], 103);
    EXPECT_EQ(b[32 * 16 + 1], 153);
    const auto px = probe_bgra_pixels(16, 2);
    EXPECT_EQ(px[0], 210);  // B at (0, 0)
    EXPECT_EQ(px[1], 60);
    EXPECT_EQ(px[2], 90);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[8 * 4], 40 + 24);  // column 8: checker bit set, e = 24
}

TEST(EncoderSelection, SoftwareIsChosenWhenHardwareIsMissingOrFails) {
    FakeProvider fake;
    fake.hardware = {hw("NVIDIA H.264 Encoder", "VEN_10DE")};
    fake.software = {sw("Soft")};
    fake.behaviour_of = [](const std::string& n) {
        FakeBehaviour b;
        b.fail_activation = n != "Soft";
        return b;
    };
    auto enc = H264StreamEncoder::new_with_gpu(1280, 720, 60, 8000, std::nullopt, env_of(fake));
    ASSERT_TRUE(enc.ok()) << enc.error();
    EXPECT_EQ(enc->name(), "Soft");
    // No keyframe is left pending here, unlike after an accepted hardware encoder, whose probe
    // pictures have already used up the first keyframe.
    EXPECT_EQ(enc->pending_idr(), 0);
    EXPECT_EQ(fake.log->activated, (std::vector<std::string>{"NVIDIA H.264 Encoder", "Soft"}));
}

TEST(EncoderSelection, CandidateOrderAndVendorFilterWithAGivenGpu) {
    FakeProvider fake;
    fake.hardware = {hw("Intel Quick Sync Video H.264 Encoder MFT", "VEN_8086"),
                     hw("NVIDIA H.264 Encoder MFT", "VEN_10DE"),
                     hw("Microsoft H.264 Encoder MFT", "VEN_10DE")};
    fake.software = {};
    fake.behaviour_of = [](const std::string&) {
        FakeBehaviour b;
        b.fail_activation = true;
        return b;
    };
    // An NVIDIA GPU without video support: no GPU-input attempt, but its vendor still
    // restricts the first CPU-input entry.
    const auto gpu = gpu_of(0x10DE, false, "/dev/dri/renderD129");
    auto enc = H264StreamEncoder::new_with_gpu(1280, 720, 60, 8000, gpu, env_of(fake));
    ASSERT_FALSE(enc.ok());
    // The software list is the last entry and is empty, so its message replaces the "device lost"
    // of the hardware attempts.
    EXPECT_EQ(enc.error(), "MFTEnumEx returned 0 H.264 encoders");
    // The first pass admits only the GPU's vendor, which leaves NVIDIA. The second drops that
    // restriction and tries Intel and NVIDIA in list order. The Microsoft entry is refused by name
    // in both.
    EXPECT_EQ(fake.log->activated,
              (std::vector<std::string>{"NVIDIA H.264 Encoder MFT",
                                        "Intel Quick Sync Video H.264 Encoder MFT",
                                        "NVIDIA H.264 Encoder MFT"}));
}

TEST(EncoderSelection, LastErrorOfTheLastEntryIsReturned) {
    FakeProvider fake;
    fake.hardware = {hw("NVIDIA H.264 Encoder MFT", "VEN_10DE")};
    fake.software = {sw("Soft A"), sw("Soft B")};
    fake.behaviour_of = [](const std::string& n) {
        FakeBehaviour b;
        // 0 refuses all three profiles on Soft B. The hardware entry accepts High, but with
        // hold_back 1 its first probe picture brings no output, so selection moves on to the
        // software entries.
        b.highest_profile = n == "Soft B" ? 0 : 100;
        b.fail_activation = n == "Soft A";
        b.hold_back = 1;
        return b;
    };
    auto enc = H264StreamEncoder::new_with_gpu(640, 480, 30, 4000, std::nullopt, env_of(fake));
    ASSERT_FALSE(enc.ok());
    EXPECT_EQ(enc.error(), "SetOutputType(H264) failed on Soft B: profile 66 refused");
    // Profiles are tried High, Main, Baseline.
    const std::vector<int> tail(fake.log->profiles_tried.end() - 3, fake.log->profiles_tried.end());
    EXPECT_EQ(tail, (std::vector<int>{100, 77, 66}));

    // The provider reads its lists when called, so emptying this one affects the next selection.
    fake.software.clear();
    auto none = H264StreamEncoder::new_with_gpu(640, 480, 30, 4000, std::nullopt, env_of(fake));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "MFTEnumEx returned 0 H.264 encoders");
}

TEST(EncoderSelection, AcceptedHardwareEncoderStartsWithAKeyframeRequest) {
    FakeProvider fake;
    fake.hardware = {hw("Intel Quick Sync Video H.264 Encoder MFT", "VEN_8086")};
    fake.behaviour_of = [](const std::string&) {
        FakeBehaviour b;
        b.highest_profile = 77;  // takes Main once High is refused
        return b;
    };
    auto enc = H264StreamEncoder::new_with_gpu(1280, 720, 60, 8000, std::nullopt, env_of(fake));
    ASSERT_TRUE(enc.ok()) << enc.error();
    EXPECT_TRUE(enc->is_hardware());
    // The probe asked for keyframes on its first two pictures, so the coder's own stream is
    // already under way. The pending request makes the caller's first picture a keyframe although
    // it passes false; without it that picture would refer to probe pictures the caller never got.
    EXPECT_EQ(enc->sample_index(), 3);  // the three probe pictures
    EXPECT_EQ(enc->pending_idr(), 2);
    EXPECT_EQ(fake.log->keyframe_requests, (std::vector<bool>{true, true, false}));
    auto out = enc->encode_bgra(std::vector<uint8_t>(1280 * 720 * 4), 1280, 720, false);
    ASSERT_TRUE(out.ok() && out->has_value());
    EXPECT_TRUE((*out)->is_keyframe);
    EXPECT_TRUE(fake.log->keyframe_requests.back());
    EXPECT_EQ(enc->pending_idr(), 0);
}

TEST(EncoderSelection, ProbeRefusesEncodersThatHoldPicturesBack) {
    FakeProvider fake;
    const auto act = hw("NVIDIA H.264 Encoder MFT", "VEN_10DE");
    struct Case {
        int hold_back;
        bool async_no_input;
        std::string error;
    };
    // With hold_back 1 the first picture stays queued, so the probe sees no output at frame 0. In
    // the second case no need-input event comes, so no picture can be submitted. Creating the
    // encoder succeeds in both; only the probe refuses it.
    const Case cases[] = {
        {1, false, "Hardware MFT N buffered lookahead frame 0 (returned None)"},
        {0, true,
         "Hardware MFT N failed cold warm-up frame 0: Async MFT timed out waiting for "
         "METransformNeedInput"},
    };
    for (const auto& c : cases) {
        fake.behaviour_of = [&](const std::string&) {
            FakeBehaviour b;
            b.hold_back = c.hold_back;
            b.async = c.async_no_input;
            b.never_needs_input = c.async_no_input;
            return b;
        };
        auto enc =
            H264StreamEncoder::init_single_encoder(act, "N", 320, 240, 30, 2000, fake.provider());
        ASSERT_TRUE(enc.ok()) << enc.error();
        Status probed = probe_cpu_input_encoder(*enc);
        ASSERT_FALSE(probed.ok());
        EXPECT_EQ(probed.error(), c.error);
    }
}

TEST(EncoderSelection, ProbeAppliesTheLatencyBudgetToFramesOneAndTwo) {
    FakeProvider fake;
    const auto act = hw("NVIDIA H.264 Encoder MFT", "VEN_10DE");
    // Every picture takes exactly one clock step from its start to its output.
    const std::pair<int, const char*> cases[] = {
        {15000, nullptr},
        {15001,
         "Hardware MFT N exceeded latency budget (15.00 ms avg > 15.5 ms); falling back to "
         "Sync High-Profile MFT"},
    };
    // Two pictures of 15001 us average 15.00 ms, within the 15.5 ms budget, so it is the 15 ms
    // limit on the second picture that refuses them. A null error marks the case that must pass.
    for (auto [step, error] : cases) {
        auto enc =
            H264StreamEncoder::init_single_encoder(act, "N", 320, 240, 30, 2000, fake.provider(),
                                                   stepping_clock(std::chrono::microseconds(step)));
        ASSERT_TRUE(enc.ok());
        Status probed = probe_cpu_input_encoder(*enc);
        if (!error) {
            EXPECT_TRUE(probed.ok()) << probed.error();
            continue;
        }
        ASSERT_FALSE(probed.ok());
        EXPECT_EQ(probed.error(), error);
    }
}

TEST(EncoderSelection, AsyncEncoderDeliversThroughItsEvents) {
    FakeProvider fake;
    fake.behaviour_of = [](const std::string&) {
        FakeBehaviour b;
        b.async = true;
        return b;
    };
    auto enc = H264StreamEncoder::init_single_encoder(hw("A", "VEN_8086"), "A", 320, 240, 30, 2000,
                                                      fake.provider());
    ASSERT_TRUE(enc.ok());
    EXPECT_TRUE(enc->is_async());
    // An asynchronous coder is fed after its need-input event and read after its have-output
    // event, yet encode_bgra still returns the picture in the same call.
    auto out = enc->encode_bgra(std::vector<uint8_t>(320 * 240 * 4), 320, 240, true);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out->has_value());
    EXPECT_TRUE((*out)->is_keyframe);
    auto next = enc->encode_bgra(std::vector<uint8_t>(320 * 240 * 4), 320, 240, false);
    ASSERT_TRUE(next.ok() && next->has_value());
    EXPECT_FALSE((*next)->is_keyframe);
}

TEST(EncoderSelection, KeyframesWithoutInbandHeadersGetTheCachedOnes) {
    FakeProvider fake;
    fake.behaviour_of = [](const std::string&) {
        FakeBehaviour b;
        b.inline_header_keyframes = 1;  // later keyframes come bare, as some hardware sends them
        return b;
    };
    auto enc =
        H264StreamEncoder::init_single_encoder(sw("S"), "S", 320, 240, 30, 2000, fake.provider());
    ASSERT_TRUE(enc.ok());
    // The fake's own sequence_header() is empty, so the headers can only be learned from the first
    // keyframe's data.
    EXPECT_TRUE(enc->sequence_header().empty());
    const std::vector<uint8_t> frame(320 * 240 * 4);
    std::vector<uint8_t> headers = testing::kFakeSps;
    headers.insert(headers.end(), testing::kFakePps.begin(), testing::kFakePps.end());
    const std::vector<uint8_t> idr = {0, 0, 1, 0x65, 0x88, 0x84};
    const std::vector<uint8_t> p = {0, 0, 1, 0x41, 0x88, 0x84};

    auto first = enc->encode_bgra(frame, 320, 240, true);
    ASSERT_TRUE(first.ok() && first->has_value());
    EXPECT_EQ(enc->sequence_header(), headers);
    auto inter = enc->encode_bgra(frame, 320, 240, false);
    ASSERT_TRUE(inter.ok() && inter->has_value());
    EXPECT_EQ((*inter)->data, p);  // ordinary pictures stay as they are
    // The second keyframe leaves the fake as the six slice bytes alone; the encoder must put the
    // 16 cached header bytes in front, giving 22.
    auto bare = enc->encode_bgra(frame, 320, 240, true);
    ASSERT_TRUE(bare.ok() && bare->has_value());
    std::vector<uint8_t> want = headers;
    want.insert(want.end(), idr.begin(), idr.end());
    EXPECT_EQ((*bare)->data, want);
    EXPECT_TRUE((*bare)->is_keyframe);
}

TEST(EncoderSelection, ForceIdrAndLiveBitrateReachTheCoder) {
    FakeProvider fake;
    auto enc =
        H264StreamEncoder::init_single_encoder(sw("S"), "S", 320, 240, 30, 2000, fake.provider());
    ASSERT_TRUE(enc.ok());
    EXPECT_TRUE(enc->set_bitrate_live(6000));
    // Zero is raised to the 1000 kbps minimum before it reaches the coder.
    EXPECT_TRUE(enc->set_bitrate_live(0));
    EXPECT_EQ(enc->bitrate_kbps(), 1000u);
    EXPECT_EQ(fake.log->bitrates, (std::vector<uint32_t>{6000, 1000}));
    enc->force_idr();
    // One keyframe that comes out clears the whole count, from 2 to 0.
    EXPECT_EQ(enc->pending_idr(), 2);
    auto out = enc->encode_bgra(std::vector<uint8_t>(320 * 240 * 4), 320, 240, false);
    ASSERT_TRUE(out.ok() && out->has_value());
    EXPECT_TRUE((*out)->is_keyframe);
    EXPECT_EQ(enc->pending_idr(), 0);
}

TEST(EncoderSelection, GpuInputAttemptsTryAlignedSurfacesAndFailCleanly) {
    FakeProvider fake;
    fake.hardware = {
        hw("Intel Quick Sync Video H.264 Encoder MFT", "VEN_8086", "/dev/dri/renderD128")};
    fake.software = {sw("Soft")};
    const auto gpu = gpu_of(0x8086, true, "/dev/dri/renderD128");
    // The coder accepts its settings on both tries; the attempts fail later, at the missing video
    // processor. 1366 is not a multiple of 16, and 86 x 16 = 1376 is the next one; 768 already is
    // one.
    auto direct =
        H264StreamEncoder::try_create_gpu_input_encoder(1366, 768, 60, 8000, gpu, env_of(fake));
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error(),
              "ID3D11VideoDevice unavailable: no GPU video processor on this system");
    // 1366 x 768 first, then 1376 x 768 surfaces.
    EXPECT_EQ(fake.log->activated.size(), 2u);
    // GPU-input coders get the same streaming configuration as CPU-input ones.
    ASSERT_FALSE(fake.log->settings.empty());
    // A gop of 120 is two seconds at 60 fps.
    for (const auto& s : fake.log->settings) {
        EXPECT_TRUE(s.low_latency);
        EXPECT_EQ(s.quality_vs_speed, 33u);
        EXPECT_EQ(s.gop, 120u);
        EXPECT_EQ(s.bitrate_kbps, 8000u);
    }

    // The log is shared by both selections, so the two activations above must go before the next
    // count.
    fake.log->activated.clear();
    auto enc = H264StreamEncoder::new_with_gpu(1366, 768, 60, 8000, gpu, env_of(fake, {gpu}));
    ASSERT_TRUE(enc.ok()) << enc.error();
    // Given GPU (two surface sizes), the same GPU again from the list is skipped, then
    // the CPU-input hardware entry (which passes its probe here).
    EXPECT_EQ(fake.log->activated.size(), 3u);
    EXPECT_EQ(enc->name(), "Intel Quick Sync Video H.264 Encoder MFT");
}

TEST(EncoderSelection, OversizedRequestsAreRefusedBeforeAllocation) {
    FakeProvider fake;
    fake.software = {sw("Soft")};
    auto enc = H264StreamEncoder::new_with_gpu(65535, 65535, 60, 8000, std::nullopt, env_of(fake));
    ASSERT_FALSE(enc.ok());
    // 65535 is first made even, hence 65534 in the text. The software coder would have accepted,
    // so the empty activation log shows that the size check comes first.
    EXPECT_EQ(enc.error(), "Encoded size 65534x65534 exceeds 8192x8192");
    EXPECT_TRUE(fake.log->activated.empty());
}

}  // namespace
}  // namespace vh::codec
