#pragma once
// The viewer's one shader program, in GLSL 330: a full-window triangle from
// the vertex index alone, then NV12-to-RGB (BT.709, limited range), optional
// five-tap contrast-adaptive sharpening, and brightness, contrast and
// saturation from the ColorParams uniform block (std140, eight floats).

#include <array>
#include <string>
#include <string_view>

namespace vh::client {

extern const std::string_view kViewerVertexShader;
// The pixel stage's body, without its #version line and variant switches.
extern const std::string_view kViewerFragmentShader;

// The pixel stage for one picture format and sharpening state.
std::string viewer_fragment_shader(bool nv12, bool sharpen);
// The stage's own condition for sharpening.
bool sharpening_on(float sharpness, float inv_w, float inv_h);
// The program (0..3: bit 0 NV12, bit 1 sharpening) for one draw's
// parameters; an NV12 texture whose luma the decode thread already
// sharpened is drawn without the shader's sharpening.
int viewer_program_variant(const std::array<float, 8>& params, bool luma_sharpened);

}  // namespace vh::client
