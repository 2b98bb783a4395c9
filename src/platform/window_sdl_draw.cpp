// Drawing in the window's OpenGL 3.3 core context: the programs, the
// picture's textures and their upload, the letterboxed draw, presenting with
// a fence, and reading the back buffer back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window_sdl_gl_internal.hpp"

namespace vh::platform {
namespace {

// The length GL reports counts the closing NUL, so the string gets room for it and the loop at the
// end strips it with any trailing newlines. An object without a log gives an empty string.
std::string shader_log(GLuint object, bool program) {
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(size_t(length > 0 ? length : 0), '\0');
    if (length > 0) {
        if (program)
            glGetProgramInfoLog(object, length, nullptr, log.data());
        else
            glGetShaderInfoLog(object, length, nullptr, log.data());
    }
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

// Returns 0, which GL never uses as a shader name, when compiling fails, and only then fills
// `log`. The length goes along with the text because a string_view need not end in a NUL.
GLuint compile_stage(GLenum type, std::string_view source, std::string& log) {
    GLuint shader = glCreateShader(type);
    const char* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        log = shader_log(shader, false);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

// Returns the program's index in s_->programs, which draw() takes, not its GL name. On failure the
// log goes both into the result and, if asked for, into `failure` with the stage that broke.
Result<int> GlWindow::build_program(std::string_view vertex_source,
                                    std::string_view fragment_source, ShaderFailure* failure) {
    std::string log;
    GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex_source, log);
    if (!vs) {
        if (failure) *failure = {ShaderFailure::Stage::vertex, log};
        return fail(log);
    }
    GLuint fs = compile_stage(GL_FRAGMENT_SHADER, fragment_source, log);
    if (!fs) {
        glDeleteShader(vs);
        if (failure) *failure = {ShaderFailure::Stage::fragment, log};
        return fail(log);
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Attached shaders are only marked for deletion here; GL frees them together with the program,
    // so the failure path below has nothing more to release.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        log = shader_log(program, true);
        glDeleteProgram(program);
        if (failure) *failure = {ShaderFailure::Stage::link, log};
        return fail(log);
    }
    // These fixed slots are what draw() fills: uniform block binding 0, luma or BGRA on texture
    // unit 0, chroma on unit 1. A program that lacks one of the names is still accepted.
    const GLuint block = glGetUniformBlockIndex(program, "ColorParams");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, 0);
    // glUniform1i writes to the program in use, so this has to come before the samplers are set.
    glUseProgram(program);
    const GLint y_sampler = glGetUniformLocation(program, "texY");
    const GLint uv_sampler = glGetUniformLocation(program, "texUV");
    if (y_sampler >= 0) glUniform1i(y_sampler, 0);
    if (uv_sampler >= 0) glUniform1i(uv_sampler, 1);
    s_->programs.push_back(program);
    return int(s_->programs.size() - 1);
}

TextureFormat GlWindow::texture_format() const {
    return s_->format;
}

std::pair<uint32_t, uint32_t> GlWindow::texture_size() const {
    return {s_->luma.width, s_->luma.height};
}

// Tells about the texture object, not the current format: create_textures() deletes a chroma
// texture only when a new one replaces it.
bool GlWindow::has_chroma_texture() const {
    return s_->chroma.name != 0;
}

namespace {

bool make_texture(Texture& out, GLint internal, GLenum format, uint32_t w, uint32_t h) {
    // Drains errors left by earlier calls, so that the check after glTexImage2D reports this
    // allocation alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    if (!name) return false;
    glBindTexture(GL_TEXTURE_2D, name);
    // Linear filtering, edges clamped, one level: the sampler of the picture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, GLsizei(w), GLsizei(h), 0, format, GL_UNSIGNED_BYTE,
                 nullptr);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return false;
    }
    out = {name, w, h};
    return true;
}

}  // namespace

// Allocates storage without contents; upload_plane() fills it. For NV12 the first texture holds
// one byte per pixel and the second holds CbCr pairs at half size: 1920x1080 gets a 960x540 chroma
// texture.
bool GlWindow::create_textures(TextureFormat format, uint32_t width, uint32_t height) {
    if (format == TextureFormat::none || width == 0 || height == 0) return false;
    Texture first;
    const bool nv12 = format == TextureFormat::nv12;
    if (!make_texture(first, nv12 ? GL_R8 : GL_RGBA8, nv12 ? GL_RED : GL_BGRA, width, height))
        return false;
    // The old texture goes only once its successor exists, so a failed allocation leaves the
    // former picture drawable.
    if (s_->luma.name) glDeleteTextures(1, &s_->luma.name);
    s_->luma = first;
    // Must match what make_texture() set, since draw() touches the filter only when this record
    // differs.
    s_->luma_filter = GL_LINEAR;
    s_->format = format;
    if (nv12) {
        Texture chroma;
        if (make_texture(chroma, GL_RG8, GL_RG, std::max<uint32_t>(1, width / 2),
                         std::max<uint32_t>(1, height / 2))) {
            if (s_->chroma.name) glDeleteTextures(1, &s_->chroma.name);
            s_->chroma = chroma;
        }
    }
    return true;
}

// Copies from the top left corner, clamped to the texture's size; a smaller plane leaves the
// remaining texels as they were. `stride` is in bytes and has to be a whole number of pixels.
void GlWindow::upload_plane(bool chroma, const uint8_t* data, size_t stride, uint32_t width,
                            uint32_t height) {
    const Texture& t = chroma ? s_->chroma : s_->luma;
    if (!t.name || width == 0 || height == 0) return;
    GLenum format = GL_RED;
    size_t pixel_bytes = 1;
    if (chroma) {
        format = GL_RG;
        pixel_bytes = 2;
    } else if (s_->format == TextureFormat::bgra) {
        format = GL_BGRA;
        pixel_bytes = 4;
    }
    glBindTexture(GL_TEXTURE_2D, t.name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL wants the row length in pixels: a BGRA stride of 7680 bytes gives 7680 / 4 = 1920, an
    // NV12 chroma stride of 1920 gives 1920 / 2 = 960.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(stride / pixel_bytes));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(std::min(width, t.width)),
                    GLsizei(std::min(height, t.height)), format, GL_UNSIGNED_BYTE, data);
    // Context-wide state; left set, it would skew the next upload that expects tightly packed
    // rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Waits for the fence present() left, at most `limit`, which must not be negative because it is
// cast to unsigned. The fence is dropped even after a time-out, so a second call returns at once.
void GlWindow::wait_previous_frame(std::chrono::milliseconds limit) {
    if (!s_->fence) return;
    glClientWaitSync(s_->fence, GL_SYNC_FLUSH_COMMANDS_BIT,
                     GLuint64(std::chrono::nanoseconds(limit).count()));
    glDeleteSync(s_->fence);
    s_->fence = nullptr;
}

// glClear ignores the viewport and fills the whole back buffer, including the bars around the
// picture, so it belongs before draw().
void GlWindow::clear(float r, float g, float b) {
    const auto [w, h] = drawable_size();
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// `viewport` is in drawable pixels counted from the top left. With a drawable 1080 high, y = 100
// and a height of 800, GL's lower edge is 1080 - 100 - 800 = 180.
void GlWindow::draw(const DrawRect& viewport, const ShaderParams& params, int program) {
    if (program < 0 || size_t(program) >= s_->programs.size() || !s_->luma.name) return;
    const auto [dw, dh] = drawable_size();
    const GLsizei w = std::max<GLsizei>(1, GLsizei(viewport.width));
    const GLsizei h = std::max<GLsizei>(1, GLsizei(viewport.height));
    // GL counts rows from the bottom of the drawable.
    glViewport(GLint(viewport.x), GLint(dh) - GLint(viewport.y) - h, w, h);
    (void)dw;
    glBindBuffer(GL_UNIFORM_BUFFER, s_->ubo);
    // Copies the parameters byte for byte, so the shader's ColorParams block must have the same
    // layout as ShaderParams.
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(ShaderParams), params.data());
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, s_->ubo);
    glUseProgram(s_->programs[size_t(program)]);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_->luma.name);
    // Drawn one texel to one pixel, every sample of the luma (or BGRA)
    // texture falls on a texel centre, where linear filtering returns the
    // texel itself; nearest filtering gives the same colours for a fraction
    // of a software rasteriser's work.
    const bool one_to_one = uint32_t(w) == s_->luma.width && uint32_t(h) == s_->luma.height &&
                            viewport.x == std::floor(viewport.x) &&
                            viewport.y == std::floor(viewport.y);
    const GLint filter = one_to_one ? GL_NEAREST : GL_LINEAR;
    if (filter != s_->luma_filter) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        s_->luma_filter = filter;
    }
    // Chroma keeps its linear filter: at half size it is enlarged even when luma is drawn one to
    // one. Unit 0 is made active again afterwards because other code binds textures without
    // choosing a unit.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s_->chroma.name);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(s_->vao);
    // One triangle without vertex attributes; the vertex shader has to work out the three corners
    // itself, from gl_VertexID for instance.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

// The fence is placed after the swap, so it signals once the GPU has finished this frame's
// commands. An older fence nobody waited for is deleted first.
void GlWindow::present() {
    SDL_GL_SwapWindow(s_->window);
    if (s_->fence) glDeleteSync(s_->fence);
    s_->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// Takes a rectangle from the top left and returns tightly packed RGBA, top row first. Call it
// before present(), as a swap leaves the back buffer undefined.
std::vector<uint8_t> GlWindow::read_pixels(int x, int y, int width, int height) const {
    std::vector<uint8_t> out;
    if (width <= 0 || height <= 0) return out;
    const auto [dw, dh] = drawable_size();
    (void)dw;
    std::vector<uint8_t> rows(size_t(width) * size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, GLint(dh) - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    out.resize(rows.size());
    const size_t row = size_t(width) * 4;
    // GL delivers the bottom row first, so rows are copied in reverse: with height 3, output row 0
    // comes from row 2.
    for (int r = 0; r < height; ++r)
        std::memcpy(out.data() + size_t(r) * row, rows.data() + size_t(height - 1 - r) * row, row);
    return out;
}

std::string GlWindow::renderer() const {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return name ? std::string(name) : std::string();
}

}  // namespace vh::platform
