// Which H.264 coder the host uses: GPU-input coders on the capturer's GPU and on every
// other hardware GPU, then CPU-input hardware coders (same vendor first), then the
// software coder. Hardware coders must first code three probe pictures in time.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "media/codec_h264_encoder.hpp"

namespace vh::codec {

using std::chrono::microseconds;

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool contains(const std::string& hay, const char* needle) {
    return hay.find(needle) != std::string::npos;
}

std::string format_ms(const char* fmt, double a, double b = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

struct ProbeWaits {
    microseconds warm_in, warm_out, steady_in, steady_out;
};
constexpr ProbeWaits kCpuProbe{microseconds(25000), microseconds(45000), microseconds(15000),
                               microseconds(20000)};

}  // namespace

// Three pictures through the coder's own submit-and-collect step, each of which must
// come back at once: a coder that holds pictures back adds that delay to every frame.
Status probe_cpu_input_encoder(H264StreamEncoder& enc) {
    const std::string& name = enc.name();
    uint64_t us[3] = {0, 0, 0};
    for (uint32_t k = 0; k < 3; ++k) {
        fill_probe_nv12(enc.nv12_scratch(), enc.width(), enc.height(), k);
        const bool warm = k == 0;
        const auto start = enc.now();
        auto out =
            enc.encode_nv12_internal(k < 2, warm ? kCpuProbe.warm_in : kCpuProbe.steady_in,
                                     warm ? kCpuProbe.warm_out : kCpuProbe.steady_out, start);
        if (!out) {
            if (warm)
                return fail("Hardware MFT " + name +
                            " failed cold warm-up frame 0: " + out.error());
            return fail("Hardware MFT " + name + " failed steady-state probe frame " +
                        std::to_string(k) + ": " + out.error());
        }
        if (!*out || (*out)->data.empty())
            return fail("Hardware MFT " + name + " buffered lookahead frame " + std::to_string(k) +
                        " (returned None)");
        us[k] = (*out)->encode_us;
    }
    return check_probe_latency(name, us[1], us[2], false);
}

namespace {

// One coder of the GPU-input step: activated and given the streaming
// configuration like a CPU-input coder, then it needs the GPU's video processor
// for NV12 surfaces of surface_width x surface_height, and the reason that is
// missing is the step's answer.
Status try_gpu_input_coder(const platform::H264EncoderActivation& activation,
                           const std::string& name, const capture::HardwareEncodeGpu&,
                           uint32_t width, uint32_t height, uint32_t /*surface_width*/,
                           uint32_t /*surface_height*/, uint32_t fps, uint32_t bitrate_kbps,
                           const platform::H264EncoderProvider& provider) {
    auto transform = activate_for_streaming(activation, name, width, height, fps, bitrate_kbps,
                                            provider, "GPU SetOutputType(H264)");
    if (!transform) return std::move(transform).take_error();
    // A GPU-input coder is fed NV12 surfaces made by a GPU video processor from the
    // captured texture; this system has none (BGRA-to-NV12 runs on the CPU).
    return fail("ID3D11VideoDevice unavailable: no GPU video processor on this system");
}

}  // namespace

EncoderEnvironment default_encoder_environment() {
    return {platform::linux_h264_encoder_provider(), capture::enumerate_hardware_encode_gpus, {}};
}

ClampedEncodeParams clamp_encode_params(uint32_t width, uint32_t height, uint32_t fps,
                                        uint32_t bitrate_kbps) {
    return {std::max<uint32_t>(160, width & ~1u), std::max<uint32_t>(120, height & ~1u),
            std::clamp<uint32_t>(fps, 15, 144), std::clamp<uint32_t>(bitrate_kbps, 1000, 120000)};
}

bool is_allowed_hardware_encoder(const std::string& name_in, const std::string& vendor_in,
                                 bool require_vendor, uint32_t vendor_id) {
    const std::string name = lower(name_in);
    const std::string vendor = lower(vendor_in);
    if (contains(name, "d3d12") || contains(name, "microsoft")) return false;
    const bool known =
        contains(name, "nvidia") || contains(name, "amd") || contains(name, "intel") ||
        contains(name, "quick sync") || contains(name, "qualcomm") || contains(vendor, "10de") ||
        contains(vendor, "1002") || contains(vendor, "8086") || contains(vendor, "5143");
    if (!known) return false;
    if (!require_vendor) return true;
    switch (vendor_id) {
        case 0x8086:
            return contains(vendor, "8086") || contains(name, "intel") ||
                   contains(name, "quick sync");
        case 0x10DE:
            return contains(vendor, "10de") || contains(name, "nvidia");
        case 0x1002:
            return contains(vendor, "1002") || contains(name, "amd");
        default:
            return true;
    }
}

void fill_probe_nv12(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height,
                     uint32_t frame_index) {
    const size_t w = width, h = height;
    buffer.resize(w * h * 3 / 2, 128);
    const uint32_t s = (7 * frame_index) & 0xFF;
    for (size_t y = 0; y < h; ++y) {
        uint8_t* row = buffer.data() + y * w;
        for (size_t x = 0; x < w; ++x) {
            const uint32_t t = (s + 5 * y + 3 * x) % 128;
            const uint32_t cell = ((s + x) & 0xFF) ^ ((s + y) & 0xFF);
            row[x] = uint8_t((cell & 8) ? 24 + t : 214 - t);
        }
    }
    uint8_t* uv = buffer.data() + w * h;
    const size_t pairs = w * h / 4;
    for (size_t n = 0; n < pairs; ++n) {
        const uint32_t m = (s + 2 * n) % 64;
        uv[2 * n] = uint8_t(96 + m);
        uv[2 * n + 1] = uint8_t(160 - m);
    }
}

std::vector<uint8_t> probe_bgra_pixels(uint32_t width, uint32_t height) {
    std::vector<uint8_t> px(size_t(width) * height * 4);
    for (uint32_t i = 0; i < height; ++i) {
        for (uint32_t c = 0; c < width; ++c) {
            uint8_t* p = px.data() + (size_t(i) * width + c) * 4;
            const uint32_t e = (5 * i + 3 * c) % 128;
            if ((c ^ i) & 8) {
                p[0] = uint8_t(e + 40);
                p[1] = uint8_t(180 - e);
            } else {
                p[0] = uint8_t(210 - e);
                p[1] = uint8_t(e + 60);
            }
            p[2] = uint8_t(((c + i) & 0x5F) + 90);
            p[3] = 255;
        }
    }
    return px;
}

Status check_probe_latency(const std::string& name, uint64_t frame1_us, uint64_t frame2_us,
                           bool gpu_input) {
    const uint64_t sum = frame1_us > UINT64_MAX - frame2_us ? UINT64_MAX : frame1_us + frame2_us;
    const double avg_ms = double(sum) / 2000.0;
    if (gpu_input) {
        if (frame2_us <= 15500 && sum <= 36001) return ok();
        return fail("GPU MFT " + name + " exceeded latency budget (" + format_ms("%.2f", avg_ms) +
                    " ms avg)");
    }
    if (frame2_us <= 15000 && sum <= 31001) return ok();
    return fail("Hardware MFT " + name + " exceeded latency budget (" +
                format_ms("%.2f ms avg > %.1f ms", avg_ms, 15.5) +
                "); falling back to Sync High-Profile MFT");
}

Result<H264StreamEncoder> H264StreamEncoder::try_create_gpu_input_encoder(
    uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate_kbps,
    const capture::HardwareEncodeGpu& gpu, const EncoderEnvironment& env) {
    if (!gpu.device) return fail("MFCreateDXGIDeviceManager returned null");
    auto listed = env.provider.enumerate(true);
    std::vector<platform::H264EncoderActivation> on_gpu;
    if (listed) {
        for (const auto& a : *listed)
            if (a.render_node == gpu.render_node) on_gpu.push_back(a);
    }
    if (on_gpu.empty()) {
        // Coders not tied to this GPU's node: the same walk without the adapter.
        if (!listed) return fail("MFTEnumEx GPU encoder failed: " + listed.error());
        on_gpu = *listed;
        if (on_gpu.empty()) return fail("MFTEnumEx returned 0 hardware H.264 encoders");
    }
    std::vector<platform::H264EncoderActivation> kept;
    for (const auto& a : on_gpu)
        if (is_allowed_hardware_encoder(read_friendly_name(a), a.vendor_text, gpu.vendor_id != 0,
                                        gpu.vendor_id))
            kept.push_back(a);
    if (kept.empty()) return fail("No matching vendor GPU-D3D11 H.264 MFT available");

    std::vector<std::pair<uint32_t, uint32_t>> surfaces = {{width, height}};
    if (width % 16 != 0 || height % 16 != 0)
        surfaces.push_back({(width + 15) / 16 * 16, (height + 15) / 16 * 16});

    std::string error;
    for (const auto& a : kept) {
        const std::string name = read_friendly_name(a);
        for (const auto& [sw, sh] : surfaces)
            error = try_gpu_input_coder(a, name, gpu, width, height, sw, sh, fps, bitrate_kbps,
                                        env.provider)
                        .error();
    }
    return fail(error);
}

Result<H264StreamEncoder> H264StreamEncoder::new_with_gpu(
    uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate_kbps,
    const std::optional<capture::HardwareEncodeGpu>& gpu) {
    return new_with_gpu(width, height, fps, bitrate_kbps, gpu, default_encoder_environment());
}

Result<H264StreamEncoder> H264StreamEncoder::new_with_gpu(
    uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate_kbps,
    const std::optional<capture::HardwareEncodeGpu>& gpu, const EncoderEnvironment& env) {
    const ClampedEncodeParams p = clamp_encode_params(width, height, fps, bitrate_kbps);
    if (p.width > kMaxEncodeDimension || p.height > kMaxEncodeDimension)
        return fail("Encoded size " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                    " exceeds " + std::to_string(kMaxEncodeDimension) + "x" +
                    std::to_string(kMaxEncodeDimension));

    // Steps 1 and 2: GPU-input coders. Their errors are not reported; the CPU-input
    // walk below always runs after them and gives the answer.
    const bool given_gpu = gpu && gpu->video_support;
    if (given_gpu) {
        auto enc =
            try_create_gpu_input_encoder(p.width, p.height, p.fps, p.bitrate_kbps, *gpu, env);
        if (enc) {
            enc->force_idr();
            return enc;
        }
    }
    if (env.hardware_gpus) {
        for (const auto& other : env.hardware_gpus()) {
            if (given_gpu && other.adapter_luid == gpu->adapter_luid) continue;
            auto enc =
                try_create_gpu_input_encoder(p.width, p.height, p.fps, p.bitrate_kbps, other, env);
            if (enc) {
                enc->force_idr();
                return enc;
            }
        }
    }

    // Step 3: CPU-input coders.
    struct Entry {
        bool hardware;
        bool require_vendor;
    };
    const bool vendor_known = gpu && gpu->vendor_id != 0;
    std::vector<Entry> entries = {{true, vendor_known}};
    if (vendor_known) entries.push_back({true, false});
    entries.push_back({false, false});

    std::string error = "Could not initialize any H.264 MFT";
    for (const Entry& entry : entries) {
        auto listed = env.provider.enumerate(entry.hardware);
        if (!listed) {
            error = "MFTEnumEx encoder failed: " + listed.error();
            continue;
        }
        if (listed->empty()) {
            error = "MFTEnumEx returned 0 H.264 encoders";
            continue;
        }
        std::vector<platform::H264EncoderActivation> kept;
        for (const auto& a : *listed) {
            if (!entry.hardware || is_allowed_hardware_encoder(read_friendly_name(a), a.vendor_text,
                                                               entry.require_vendor,
                                                               vendor_known ? gpu->vendor_id : 0))
                kept.push_back(a);
        }
        if (kept.empty()) {
            error = "Could not initialize any H.264 MFT";
            continue;
        }
        for (const auto& a : kept) {
            auto enc = init_single_encoder(a, read_friendly_name(a), p.width, p.height, p.fps,
                                           p.bitrate_kbps, env.provider, env.clock);
            if (!enc) {
                error = enc.error();
                continue;
            }
            if (!entry.hardware) return enc;
            Status probed = probe_cpu_input_encoder(*enc);
            if (!probed) {
                error = probed.error();
                continue;
            }
            enc->force_idr();
            return enc;
        }
    }
    return fail(error);
}

}  // namespace vh::codec
