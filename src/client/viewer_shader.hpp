#pragma once
// The viewer's one shader program, in GLSL 330: a full-window triangle from
// the vertex index alone, then NV12-to-RGB (BT.709, limited range), optional
// five-tap contrast-adaptive sharpening, and brightness, contrast and
// saturation from the ColorParams uniform block (std140, eight floats).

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

}  // namespace vh::client
