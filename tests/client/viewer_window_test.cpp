// The viewer's drawing on Xvfb with Mesa's software OpenGL: NV12 and BGRA
// pictures through our GLSL shader, read back with glReadPixels and checked
// against a CPU copy of the shader; the letterbox placement.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "client/luma_sharpen.hpp"
#include "client/viewer_shader.hpp"
#include "platform/window_sdl_gl.hpp"

namespace vh::client {
namespace {

using platform::GlWindow;

struct Rgb {
    float r, g, b;
};

// ---- the CPU copy of the shader ------------------------------------------

struct Plane {
    const uint8_t* data;
    int width, height, stride, channels;
    float at(int x, int y, int c) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return float(data[size_t(y) * stride + size_t(x) * channels + c]) / 255.0f;
    }
    // Linear filtering with clamped edges at a normalised coordinate.
    float sample(float u, float v, int c) const {
        const float x = u * float(width) - 0.5f, y = v * float(height) - 0.5f;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        const float top = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
        const float bottom = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
        return top * (1 - fy) + bottom * fy;
    }
};

struct ShaderCopy {
    std::optional<Plane> y, uv, bgra;
    float brightness = 0, contrast = 1, saturation = 1, sharpness = 0;
    float inv_w = 0, inv_h = 0;

    Rgb sample_rgb(float u, float v) const {
        if (y) {
            const float Y = y->sample(u, v, 0), U = uv->sample(u, v, 0), V = uv->sample(u, v, 1);
            const float cy = (Y - 0.0627451f) * 1.1643835f, cu = U - 0.5f, cv = V - 0.5f;
            auto c01 = [](float f) { return std::clamp(f, 0.0f, 1.0f); };
            return {c01(cy + 1.792741f * cv), c01(cy - 0.213249f * cu - 0.532909f * cv),
                    c01(cy + 2.112402f * cu)};
        }
        // BGRA bytes: blue first.
        return {bgra->sample(u, v, 2), bgra->sample(u, v, 1), bgra->sample(u, v, 0)};
    }

    Rgb pixel(float u, float v) const {
        const Rgb e = sample_rgb(u, v);
        float rgb[3] = {e.r, e.g, e.b};
        if (y && sharpness > 0.001f && inv_w > 0 && inv_h > 0) {
            // NV12: sharpened on luma, the result's change added to each channel.
            auto l = [&](float uu, float vv) {
                return std::clamp((y->sample(uu, vv, 0) - 0.0627451f) * 1.1643835f, 0.0f, 1.0f);
            };
            const float le = l(u, v), lb = l(u, v - inv_h), ld = l(u - inv_w, v),
                        lf = l(u + inv_w, v), lh = l(u, v + inv_h);
            const float mn = std::min({lb, ld, le, lf, lh}), mx = std::max({lb, ld, le, lf, lh});
            const float amp =
                std::sqrt(std::clamp(std::min(mn, 1.0f - mx) / std::max(mx, 0.0001f), 0.0f, 1.0f));
            const float s = std::clamp(sharpness, 0.0f, 1.0f);
            const float w = amp * (-1.0f / (8.0f - 3.0f * s)) * s;
            const float sharp =
                std::clamp((le + (lb + ld + lf + lh) * w) / (1 + 4 * w), 0.0f, 1.0f);
            for (float& c : rgb) c = std::clamp(c + (sharp - le), 0.0f, 1.0f);
        } else if (sharpness > 0.001f && inv_w > 0 && inv_h > 0) {
            const Rgb b = sample_rgb(u, v - inv_h), d = sample_rgb(u - inv_w, v),
                      f = sample_rgb(u + inv_w, v), h = sample_rgb(u, v + inv_h);
            const float ev[3] = {e.r, e.g, e.b}, bv[3] = {b.r, b.g, b.b}, dv[3] = {d.r, d.g, d.b},
                        fv[3] = {f.r, f.g, f.b}, hv[3] = {h.r, h.g, h.b};
            const float s = std::clamp(sharpness, 0.0f, 1.0f);
            const float peak = -1.0f / (8.0f - 3.0f * s);
            for (int c = 0; c < 3; ++c) {
                const float mn = std::min({bv[c], dv[c], ev[c], fv[c], hv[c]});
                const float mx = std::max({bv[c], dv[c], ev[c], fv[c], hv[c]});
                const float amp = std::sqrt(
                    std::clamp(std::min(mn, 1.0f - mx) / std::max(mx, 0.0001f), 0.0f, 1.0f));
                const float w = amp * peak * s;
                rgb[c] = std::clamp((ev[c] + (bv[c] + dv[c] + fv[c] + hv[c]) * w) / (1 + 4 * w),
                                    0.0f, 1.0f);
            }
        }
        for (float& c : rgb) c = (c - 0.5f) * contrast + 0.5f + brightness;
        const float luma = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
        for (float& c : rgb) c = std::clamp(luma + (c - luma) * saturation, 0.0f, 1.0f);
        return {rgb[0], rgb[1], rgb[2]};
    }
};

// ---- fixture ------------------------------------------------------------

class GlDrawing : public ::testing::Test {
  protected:
    void open(int w, int h) {
        platform::GlWindowOptions o;
        o.title = "gl test";
        o.width = w;
        o.height = h;
        platform::GlWindowStep step;
        auto made = GlWindow::create(o, &step);
        if (!made) GTEST_SKIP() << "no OpenGL 3.3 window here (" << made.error() << ")";
        window = std::move(*made);
        for (int variant = 0; variant < 4; ++variant) {
            platform::ShaderFailure why;
            auto built = window->build_program(
                kViewerVertexShader, viewer_fragment_shader(variant & 1, variant & 2), &why);
            ASSERT_TRUE(built) << why.log;
            programs[variant] = *built;
        }
        ASSERT_EQ(window->drawable_size(),
                  (std::pair<uint32_t, uint32_t>{uint32_t(w), uint32_t(h)}));
    }

    // Draws the textures into the whole window and compares every pixel.
    // `tolerance` in 8-bit steps: the GPU's filtering weights are coarser
    // than the CPU's floats, and strong adjustments magnify the difference.
    void expect_matches(const ShaderCopy& cpu, platform::ShaderParams params, int w, int h,
                        const char* what, int tolerance = 3) {
        window->clear(0, 0, 0);
        draw({0, 0, float(w), float(h)}, params);
        const auto px = window->read_pixels(0, 0, w, h);
        int worst = 0, bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb want =
                    cpu.pixel((float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h));
                const float want_c[3] = {want.r, want.g, want.b};
                for (int c = 0; c < 3; ++c) {
                    const int got = px[(size_t(y) * w + x) * 4 + c];
                    const int exp = int(std::lround(want_c[c] * 255.0f));
                    worst = std::max(worst, std::abs(got - exp));
                    bad += std::abs(got - exp) > tolerance;
                }
            }
        EXPECT_EQ(bad, 0) << what << ": worst difference " << worst;
        window->present();
    }

    // The program the window would pick for these parameters.
    int program_for(const platform::ShaderParams& p, bool luma_sharpened = false) const {
        return programs[viewer_program_variant(p, luma_sharpened)];
    }
    void draw(const platform::DrawRect& r, const platform::ShaderParams& p,
              bool luma_sharpened = false) {
        window->draw(r, p, program_for(p, luma_sharpened));
    }

    std::unique_ptr<GlWindow> window;
    int programs[4] = {};
};

std::vector<uint8_t> smooth_plane(int w, int h, int channels, uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(size_t(w) * h * channels);
    const float a = float(rng() % 100) / 10.0f, b = float(rng() % 100) / 10.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const float t = 0.5f + 0.5f * std::sin(a * float(x) / float(w) * 6.28f + float(c)) *
                                           std::cos(b * float(y) / float(h) * 6.28f);
                p[(size_t(y) * w + x) * channels + c] = uint8_t(lo + int(t * float(hi - lo)));
            }
    return p;
}

TEST_F(GlDrawing, Nv12PicturesMatchTheCpuCopyOfTheShader) {
    constexpr int W = 64, H = 48;
    open(W, H);
    if (!window) return;
    // A decoded-width stride of 72 with 64 visible columns: the upload
    // reads rows from the stride.
    constexpr int stride = 72;
    std::vector<uint8_t> luma = smooth_plane(stride, H, 1, 1, 16, 235);
    std::vector<uint8_t> chroma = smooth_plane(stride / 2, H / 2, 2, 2, 40, 215);
    ASSERT_TRUE(window->create_textures(platform::TextureFormat::nv12, W, H));
    ASSERT_TRUE(window->has_chroma_texture());
    window->upload_plane(false, luma.data(), stride, W, H);
    window->upload_plane(true, chroma.data(), stride, W / 2, H / 2);

    ShaderCopy cpu;
    cpu.y = Plane{luma.data(), W, H, stride, 1};
    cpu.uv = Plane{chroma.data(), W / 2, H / 2, stride, 2};
    cpu.inv_w = 1.0f / W;
    cpu.inv_h = 1.0f / H;
    struct Look {
        const char* name;
        float brightness, contrast, saturation, sharpness;
        int tolerance = 3;
    };
    for (const Look& l :
         {Look{"plain", 0, 1, 1, 0}, Look{"cas 20%", 0, 1, 1, 0.2f},
          Look{"cas 75%", 0, 1, 1, 0.75f}, Look{"brighter, contrast, grey", 0.1f, 1.3f, 0.0f, 0},
          Look{"saturated", -0.05f, 0.9f, 1.6f, 0.45f, 5}}) {
        cpu.brightness = l.brightness;
        cpu.contrast = l.contrast;
        cpu.saturation = l.saturation;
        cpu.sharpness = l.sharpness;
        expect_matches(
            cpu, {l.brightness, l.contrast, l.saturation, 1.0f, l.sharpness, 1.0f / W, 1.0f / H, 0},
            W, H, l.name, l.tolerance);
    }
}

TEST_F(GlDrawing, ScaledPicturesAreFilteredLinearly) {
    // A 32 x 24 picture drawn into 64 x 48 pixels: every sample lies between
    // texels, and the CPU copy filters as the shader's sampler does.
    constexpr int W = 64, H = 48, TW = 32, TH = 24;
    open(W, H);
    if (!window) return;
    std::vector<uint8_t> luma = smooth_plane(TW, TH, 1, 4, 16, 235);
    std::vector<uint8_t> chroma = smooth_plane(TW / 2, TH / 2, 2, 5, 40, 215);
    ASSERT_TRUE(window->create_textures(platform::TextureFormat::nv12, TW, TH));
    window->upload_plane(false, luma.data(), TW, TW, TH);
    window->upload_plane(true, chroma.data(), TW, TW / 2, TH / 2);
    ShaderCopy cpu;
    cpu.y = Plane{luma.data(), TW, TH, TW, 1};
    cpu.uv = Plane{chroma.data(), TW / 2, TH / 2, TW, 2};
    cpu.inv_w = 1.0f / TW;
    cpu.inv_h = 1.0f / TH;
    // Filtering weights of a few bits each, and chroma errors doubled by the
    // conversion (2.11 for blue): a step or two more than at texel centres.
    expect_matches(cpu, {0, 1, 1, 1.0f, 0, 1.0f / TW, 1.0f / TH, 0}, W, H, "scaled", 5);
    cpu.sharpness = 0.2f;
    expect_matches(cpu, {0, 1, 1, 1.0f, 0.2f, 1.0f / TW, 1.0f / TH, 0}, W, H, "scaled, cas 20%", 5);
}

TEST_F(GlDrawing, BlackAndWhiteOfLimitedRange) {
    constexpr int W = 16, H = 16;
    open(W, H);
    if (!window) return;
    ASSERT_TRUE(window->create_textures(platform::TextureFormat::nv12, W, H));
    for (auto [y, expected] : {std::pair{16, 0}, std::pair{235, 255}}) {
        std::vector<uint8_t> luma(W * H, uint8_t(y)), chroma(W * H / 2, 128);
        window->upload_plane(false, luma.data(), W, W, H);
        window->upload_plane(true, chroma.data(), W, W / 2, H / 2);
        window->clear(0.5f, 0.5f, 0.5f);
        draw({0, 0, W, H}, {0, 1, 1, 1, 0, 1.0f / W, 1.0f / H, 0});
        const auto px = window->read_pixels(W / 2, H / 2, 1, 1);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], expected, 1) << "Y " << y;
        window->present();
    }
}

TEST_F(GlDrawing, BgraPicturesIgnoreTheChromaTexture) {
    constexpr int W = 40, H = 30;
    open(W, H);
    if (!window) return;
    std::vector<uint8_t> bgra = smooth_plane(W, H, 4, 3, 0, 255);
    ASSERT_TRUE(window->create_textures(platform::TextureFormat::bgra, W, H));
    window->upload_plane(false, bgra.data(), W * 4, W, H);
    ShaderCopy cpu;
    cpu.bgra = Plane{bgra.data(), W, H, W * 4, 4};
    cpu.inv_w = 1.0f / W;
    cpu.inv_h = 1.0f / H;
    expect_matches(cpu, {0, 1, 1, 0.0f, 0, 1.0f / W, 1.0f / H, 0}, W, H, "plain");
    cpu.sharpness = 0.45f;
    expect_matches(cpu, {0, 1, 1, 0.0f, 0.45f, 1.0f / W, 1.0f / H, 0}, W, H, "cas 45%");
}

TEST_F(GlDrawing, TheLetterboxRectangleIsWhereThePictureGoes) {
    constexpr int W = 64, H = 32;
    open(W, H);
    if (!window) return;
    std::vector<uint8_t> white(16 * 16 * 4, 255);
    ASSERT_TRUE(window->create_textures(platform::TextureFormat::bgra, 16, 16));
    window->upload_plane(false, white.data(), 16 * 4, 16, 16);
    window->clear(0, 0, 0);
    // Bars left and right: a square picture in a 2:1 window.
    draw({16, 0, 32, 32}, {0, 1, 1, 0, 0, 1.0f / 16, 1.0f / 16, 0});
    const auto px = window->read_pixels(0, 0, W, H);
    auto red = [&](int x, int y) { return px[(size_t(y) * W + x) * 4]; };
    EXPECT_EQ(red(15, 10), 0);
    EXPECT_EQ(red(16, 10), 255);
    EXPECT_EQ(red(47, 31), 255);
    EXPECT_EQ(red(48, 10), 0);
    // The viewport's y counts from the top of the window.
    window->clear(0, 0, 0);
    draw({0, 4, 64, 8}, {0, 1, 1, 0, 0, 1.0f / 16, 1.0f / 16, 0});
    const auto rows = window->read_pixels(0, 0, W, H);
    EXPECT_EQ(rows[(size_t(3) * W) * 4], 0);
    EXPECT_EQ(rows[(size_t(4) * W) * 4], 255);
    EXPECT_EQ(rows[(size_t(11) * W) * 4], 255);
    EXPECT_EQ(rows[(size_t(12) * W) * 4], 0);
}

// ---- sharpening on the CPU, for a software OpenGL --------------------------

// A luma plane with hard edges where sharpening does most: a black-to-white
// step, a one-texel bright line, a checkerboard, codes below 16 and above
// 235, a ramp, flat ground, and busy first and last columns; the
// picture's edges on every side. Columns
// past `w` in the stride hold a marker the sharpening must not touch.
std::vector<uint8_t> edged_luma(int w, int h, int stride) {
    std::vector<uint8_t> p(size_t(stride) * h, 0xA5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = 120;
            if (x == 0)
                v = uint8_t(40 + (y * 37) % 140);  // a busy left edge
            else if (x == w - 1)
                v = uint8_t(190 - (y * 53) % 140);  // and right edge
            else if (x >= 2 && x < w / 4)
                v = y < h / 2 ? 16 : 235;  // step across the middle
            else if (x == w / 4 + 2)
                v = 200;  // thin line
            else if (x >= w / 2 && x < w / 2 + 6)
                v = ((x + y) & 1) ? 60 : 190;  // checker
            else if (x >= w - 3)
                v = uint8_t(y * 255 / (h - 1));  // 0..255 ramp
            else if (y == 0 || y == h - 1)
                v = y ? 250 : 5;  // out-of-range edge rows
            p[size_t(y) * stride + x] = v;
        }
    return p;
}

// The shader sharpening the original picture against the unsharpened shader
// drawing the CPU-sharpened one, both through the CPU copy of the shader at
// texel centres. The luma moves by the shader's change rounded to a byte
// (at most 0.58 of an output step) and the two outputs round once more: one
// step apart, except where the shader added its change to a colour channel
// it had already clipped at 0 or 1 (a saturated colour beside an edge),
// which a luma byte cannot express; the grey ground here has none.
TEST(CpuSharpening, DrawsAsTheShaderSharpensForEveryStrength) {
    struct Size {
        int w, h, stride;
    };
    // The tall one is split between two threads (at row 150).
    for (const Size size : {Size{24, 16, 28}, Size{40, 301, 44}}) {
        const auto [W, H, stride] = size;
        const std::vector<uint8_t> original = edged_luma(W, H, stride);
        // Chroma near grey, with some colour, so no channel clips at the edges.
        const std::vector<uint8_t> chroma = smooth_plane(stride / 2, H / 2, 2, 7, 112, 144);
        for (float s : {0.0f, 0.0005f, 0.05f, 0.2f, 0.45f, 0.75f, 1.0f, 1.5f}) {
            std::vector<uint8_t> sharpened = original;
            sharpen_luma_plane(sharpened.data(), stride, W, H, s);
            ShaderCopy shader, cpu;
            shader.y = Plane{original.data(), W, H, stride, 1};
            cpu.y = Plane{sharpened.data(), W, H, stride, 1};
            shader.uv = cpu.uv = Plane{chroma.data(), W / 2, H / 2, stride, 2};
            shader.inv_w = cpu.inv_w = 1.0f / W;
            shader.inv_h = cpu.inv_h = 1.0f / H;
            shader.sharpness = s;
            int worst = 0, changed = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const float u = (float(x) + 0.5f) / W, v = (float(y) + 0.5f) / H;
                    const Rgb want = shader.pixel(u, v), got = cpu.pixel(u, v);
                    for (auto [a, b] : {std::pair{want.r, got.r}, std::pair{want.g, got.g},
                                        std::pair{want.b, got.b}})
                        worst = std::max(
                            worst, int(std::abs(std::lround(a * 255) - std::lround(b * 255))));
                    changed +=
                        sharpened[size_t(y) * stride + x] != original[size_t(y) * stride + x];
                }
            EXPECT_LE(worst, 1) << W << "x" << H << ", sharpness " << s;
            // Off means untouched; on, the edges moved.
            if (sharpening_on(s, 1, 1)) {
                EXPECT_GT(changed, W) << W << "x" << H << ", sharpness " << s;
            } else {
                EXPECT_EQ(sharpened, original) << W << "x" << H << ", sharpness " << s;
            }
            for (int y = 0; y < H; ++y)
                for (int x = W; x < stride; ++x)
                    ASSERT_EQ(sharpened[size_t(y) * stride + x], 0xA5)
                        << "stride byte " << x << "," << y;
        }
    }
}

TEST(CpuSharpening, SoftwareRenderersAreKnownByName) {
    for (auto [name, software] :
         {std::pair{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, std::pair{"softpipe", true},
          std::pair{"Software Rasterizer (swrast)", true},
          std::pair{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
          std::pair{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", false},
          std::pair{"", false}})
        EXPECT_EQ(renderer_is_software(name), software) << name;
}

// What the window does on this machine's llvmpipe, drawing one texel to one
// pixel: the decode thread's sharpened luma drawn with the unsharpened
// program, read back, against the shader's own sharpening of the original
// picture.
TEST_F(GlDrawing, ASoftwareRendererDrawsCpuSharpenedLumaLikeTheShader) {
    constexpr int W = 64, H = 48;
    open(W, H);
    if (!window) return;
    const std::string renderer = window->renderer();
    if (!renderer_is_software(renderer)) GTEST_SKIP() << "hardware OpenGL: " << renderer;
    if (!sharpen_on_cpu_override()) {
        EXPECT_TRUE(sharpen_on_cpu_for(renderer));
    }
    const std::vector<uint8_t> luma = edged_luma(W, H, W);
    const std::vector<uint8_t> chroma = smooth_plane(W / 2, H / 2, 2, 9, 112, 144);
    ASSERT_TRUE(window->create_textures(platform::TextureFormat::nv12, W, H));
    auto drawn = [&](const std::vector<uint8_t>& y, const platform::ShaderParams& params,
                     bool presharpened) {
        window->upload_plane(false, y.data(), W, W, H);
        window->upload_plane(true, chroma.data(), W, W / 2, H / 2);
        window->clear(0, 0, 0);
        draw({0, 0, float(W), float(H)}, params, presharpened);
        auto px = window->read_pixels(0, 0, W, H);
        window->present();
        return px;
    };
    // Two steps: the byte rounding of the sharpened luma and the
    // rasteriser's own rounding of each output.
    constexpr int kTolerance = 2;
    for (float s : {0.2f, 0.45f, 0.75f, 1.0f}) {
        std::vector<uint8_t> sharpened = luma;
        sharpen_luma_plane(sharpened.data(), W, W, H, s);
        const platform::ShaderParams params = {0, 1, 1, 1.0f, s, 1.0f / W, 1.0f / H, 0};
        ASSERT_EQ(program_for(params, true), programs[1]) << s;
        ASSERT_EQ(program_for(params, false), programs[3]) << s;
        const auto by_shader = drawn(luma, params, false);
        const auto by_cpu = drawn(sharpened, params, true);
        const auto unsharpened = drawn(luma, params, true);
        int worst = 0, sharpening_shows = 0;
        for (size_t i = 0; i < by_shader.size(); ++i) {
            if (i % 4 == 3) continue;
            worst = std::max(worst, std::abs(int(by_shader[i]) - int(by_cpu[i])));
            sharpening_shows += std::abs(int(by_shader[i]) - int(unsharpened[i])) > kTolerance;
        }
        EXPECT_LE(worst, kTolerance) << "sharpness " << s;
        EXPECT_GT(sharpening_shows, 0) << "sharpness " << s << ": sharpening not visible";
    }
}

// Scaled, the shader sharpens filtered samples between texels while the CPU
// would filter sharpened texels; with detail at texel scale the two differ
// by up to 30 steps at 75 % (measured on llvmpipe, a 32 x 24 picture drawn
// 2x), so only a one-to-one draw takes the CPU's sharpening.
TEST(CpuSharpening, OnlyForDrawsOfOneTexelPerPixel) {
    struct Case {
        float viewport_w, viewport_h;
        uint32_t texture_w, texture_h;
        bool fits;
    };
    for (const Case& c : {Case{1920, 1080, 1920, 1080, true}, Case{64, 48, 64, 48, true},
                          Case{1920.4f, 1080.7f, 1920, 1080, true},
                          Case{1280, 720, 1920, 1080, false}, Case{2560, 1440, 1920, 1080, false},
                          Case{1920, 1080, 1920, 1088, false}, Case{1919, 1080, 1920, 1080, false}})
        EXPECT_EQ(cpu_sharpening_fits(c.viewport_w, c.viewport_h, c.texture_w, c.texture_h), c.fits)
            << c.viewport_w << "x" << c.viewport_h << " for " << c.texture_w << "x" << c.texture_h;
}

}  // namespace
}  // namespace vh::client
