/*
 * Supplies the GLSL text that draws the picture and chooses which of its four variants a draw
 * uses. viewer_fragment_shader puts the version line and two switches in front of the shared body,
 * and viewer_program_variant turns the values bound for the uniform block into an index from 0 to
 * 3. The two must agree on the bits: the window stores the text built for (i & 1, i & 2) as
 * program i, so a changed bit here would select the wrong program. Nothing keeps state between
 * calls.
 */
#include "client/viewer_shader.hpp"

namespace vh::client {

const std::string_view kViewerVertexShader = R"glsl(#version 330 core
// Vertices 0, 1, 2 give texture coordinates (0,0), (2,0), (0,2): one triangle
// that covers the viewport, which is the letterbox rectangle.
out vec2 v_uv;
void main() {
    vec2 uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = uv;
    gl_Position = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
}
)glsl";

// The stage's two uniform conditions (NV12 or BGRA, sharpening on or off)
// are decided per draw from the same uniform values, so the window builds
// this text four times, once per combination (VH_NV12, VH_CAS): a software
// rasteriser runs both sides of a branch, and the sharpening alone costs four
// more samples per pixel.
const std::string_view kViewerFragmentShader = R"glsl(
layout(std140) uniform ColorParams {
    float brightness;
    float contrast;
    float saturation;
    float is_nv12;
    float sharpness;
    float inv_w;
    float inv_h;
    float pad0;
};
uniform sampler2D texY;
uniform sampler2D texUV;
in vec2 v_uv;
out vec4 frag_color;

vec3 sample_rgb(vec2 uv) {
#if VH_NV12
    float y = texture(texY, uv).r;
    vec2 c = texture(texUV, uv).rg;
    float cy = (y - 0.0627451) * 1.1643835;
    float cu = c.x - 0.5;
    float cv = c.y - 0.5;
    vec3 rgb = vec3(cy + 1.792741 * cv,
                    cy - 0.213249 * cu - 0.532909 * cv,
                    cy + 2.112402 * cu);
    return clamp(rgb, 0.0, 1.0);
#else
    return texture(texY, uv).rgb;
#endif
}

// Luma in 0..1 of the luma texture at uv.
float luma_at(vec2 uv) {
    return clamp((texture(texY, uv).r - 0.0627451) * 1.1643835, 0.0, 1.0);
}

// The same one texel away (the window's inv_w and inv_h are one texel of the
// picture): the sampler adds the whole-texel step to the texel position it
// computed for uv, so the four neighbours share one coordinate computation.
// A macro (on one line: GLSL 3.30 has no line continuation), because the
// step must be a constant expression.
#define luma_near(uv, s) clamp((textureOffset(texY, uv, s).r - 0.0627451) * 1.1643835, 0.0, 1.0)

void main() {
    vec3 e = sample_rgb(v_uv);
    vec3 rgb = e;
#if VH_CAS && VH_NV12
    // An NV12 picture is sharpened on its luma: each neighbour costs one luma
    // read, not a colour sample and conversion of its own (four of those made
    // the pass cost a software rasteriser three times an unsharpened one),
    // and the colours keep their hue. The strength means what it means for
    // BGRA pictures below.
    float le = luma_at(v_uv);
    float lb = luma_near(v_uv, ivec2(0, -1));
    float ld = luma_near(v_uv, ivec2(-1, 0));
    float lf = luma_near(v_uv, ivec2(1, 0));
    float lh = luma_near(v_uv, ivec2(0, 1));
    float lmn = min(min(min(lb, ld), min(lf, lh)), le);
    float lmx = max(max(max(lb, ld), max(lf, lh)), le);
    float lamp = sqrt(clamp(min(lmn, 1.0 - lmx) / max(lmx, 0.0001), 0.0, 1.0));
    float ls = clamp(sharpness, 0.0, 1.0);
    float lw = lamp * (-1.0 / (8.0 - 3.0 * ls)) * ls;
    float sharp = clamp((le + (lb + ld + lf + lh) * lw) / (1.0 + 4.0 * lw), 0.0, 1.0);
    rgb = clamp(e + (sharp - le), 0.0, 1.0);
#elif VH_CAS
    vec3 b = sample_rgb(v_uv - vec2(0.0, inv_h));
    vec3 d = sample_rgb(v_uv - vec2(inv_w, 0.0));
    vec3 f = sample_rgb(v_uv + vec2(inv_w, 0.0));
    vec3 h = sample_rgb(v_uv + vec2(0.0, inv_h));
    vec3 mn = min(min(min(b, d), min(f, h)), e);
    vec3 mx = max(max(max(b, d), max(f, h)), e);
    vec3 amp = sqrt(clamp(min(mn, 1.0 - mx) / max(mx, vec3(0.0001)), 0.0, 1.0));
    float s = clamp(sharpness, 0.0, 1.0);
    float peak = -1.0 / (8.0 - 3.0 * s);
    vec3 w = amp * peak * s;
    rgb = clamp((e + (b + d + f + h) * w) / (1.0 + 4.0 * w), 0.0, 1.0);
#endif
    rgb = (rgb - 0.5) * contrast + 0.5 + brightness;
    float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    rgb = luma + (rgb - luma) * saturation;
    frag_color = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)glsl";

// GLSL wants #version before everything but comments and white space, so it comes first and the
// switches follow. Both switches are defined in every variant, as 0 or 1, because the body tests
// their value with #if.
std::string viewer_fragment_shader(bool nv12, bool sharpen) {
    std::string text = "#version 330 core\n";
    text += nv12 ? "#define VH_NV12 1\n" : "#define VH_NV12 0\n";
    text += sharpen ? "#define VH_CAS 1\n" : "#define VH_CAS 0\n";
    text += kViewerFragmentShader;
    return text;
}

// A strength of 0.001 or less counts as off, and so does a texel step that is zero or negative,
// since the neighbours could not be addressed with it. A NaN fails the comparisons and also gives
// false.
bool sharpening_on(float sharpness, float inv_w, float inv_h) {
    return sharpness > 0.001f && inv_w > 0.0f && inv_h > 0.0f;
}

// Indices 3 to 6 are is_nv12, sharpness, inv_w and inv_h, in the order of ColorParams, so
// reordering that block means changing them here. An NV12 picture with sharpness 0.2 and positive
// steps gives 1 | 2 = 3, or 1 when its luma is already sharpened.
int viewer_program_variant(const std::array<float, 8>& params, bool luma_sharpened) {
    const bool nv12 = params[3] > 0.5f;
    // The luma flag counts for NV12 alone; a BGRA picture is still sharpened by the shader when
    // the flag is set.
    const bool sharpen =
        sharpening_on(params[4], params[5], params[6]) && !(nv12 && luma_sharpened);
    return (nv12 ? 1 : 0) | (sharpen ? 2 : 0);
}

}  // namespace vh::client
