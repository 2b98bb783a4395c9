#pragma once
// The viewer's contrast-adaptive sharpening of an NV12 picture's luma plane
// on the CPU, for a window whose OpenGL is a software rasteriser: there the
// shader's four extra luma reads per pixel cost the window thread more than
// this pass costs the decode thread, so the decode thread sharpens the plane
// that is uploaded and the window draws it with the unsharpened program.
//
// Same formula as the shader's NV12 branch (viewer_shader.cpp), at texel
// scale with the texture's clamped edges: each luma byte moves by the change
// the shader adds to every colour channel, rounded to the nearest byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vh::client {

// Sharpens the `width` x `height` luma bytes at `luma` (rows `stride` apart)
// in place with the shader's strength `sharpness` (clamped to 0..1; off, as
// in the shader, at 0.001 and below). Columns past `width` and rows past
// `height` are neither read nor written: they are not part of the texture.
void sharpen_luma_plane(uint8_t* luma, size_t stride, uint32_t width, uint32_t height,
                        float sharpness);

// Whether GL_RENDERER names one of Mesa's software rasterisers.
bool renderer_is_software(std::string_view gl_renderer);

// The environment's choice, VELLHARBOR_SHARPEN_ON_CPU=1 or =0, for tests
// and benchmarks; nothing (unset or another value) leaves it to the renderer.
std::optional<bool> sharpen_on_cpu_override();

// The window's choice at creation: the override, else the renderer's kind.
bool sharpen_on_cpu_for(std::string_view gl_renderer);

// Whether a picture of `texture_w` x `texture_h` drawn into a viewport of
// that size (in whole pixels, as the window sets it) is drawn one texel to
// one pixel. Only then is sharpening the texels the shader's sharpening:
// scaled, the shader sharpens filtered samples between texels, which is not
// the same as filtering sharpened texels where the picture has detail at
// texel scale, so scaled draws keep the shader's sharpening.
bool cpu_sharpening_fits(float viewport_w, float viewport_h, uint32_t texture_w,
                         uint32_t texture_h);

}  // namespace vh::client
