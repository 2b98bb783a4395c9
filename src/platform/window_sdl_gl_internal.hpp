#pragma once
// What the window's own sources share inside the platform layer: the
// window's state and the translation of SDL's events. Not for callers
// outside src/platform.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sdl_init.hpp"
#include "platform/window_sdl_gl.hpp"

namespace vh::platform {

struct Texture {
    GLuint name = 0;
    uint32_t width = 0, height = 0;
};

struct GlWindow::State {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    SDL_Cursor* arrow = nullptr;
    bool video_started = false;
    bool wm_fullscreen = false;  // full screen through the window manager's state

    std::vector<GLuint> programs;
    GLuint vao = 0;
    GLuint ubo = 0;
    GLsync fence = nullptr;

    TextureFormat format = TextureFormat::none;
    Texture luma;  // or the BGRA texture
    GLint luma_filter = GL_LINEAR;
    Texture chroma;

    ~State() {
        if (context) {
            if (fence) glDeleteSync(fence);
            if (luma.name) glDeleteTextures(1, &luma.name);
            if (chroma.name) glDeleteTextures(1, &chroma.name);
            if (ubo) glDeleteBuffers(1, &ubo);
            if (vao) glDeleteVertexArrays(1, &vao);
            for (GLuint program : programs) glDeleteProgram(program);
            SDL_GL_DeleteContext(context);
        }
        if (arrow) SDL_FreeCursor(arrow);
        if (window) SDL_DestroyWindow(window);
        if (video_started) sdl_quit_subsystem(SdlSubsystem::video);
    }
};

// Our terms for one SDL event; `window` is the viewer window.
std::optional<WindowEvent> translate_sdl_event(const SDL_Event& e, SDL_Window* window,
                                               FrameEvent* frame_event);

// The X class (WM_CLASS name and class) of a window, before it is mapped.
void set_x11_class(SDL_Window* window, const std::string& name);

// The title in _NET_WM_NAME and WM_NAME. SDL converts a title through the
// process's locale and drops one it cannot convert (in the C locale, any
// title with a letter beyond ASCII); false when the window is not on X11.
bool set_x11_title(SDL_Window* window, const std::string& utf8);

// Where the pointer is on the screen now, asked of the server (SDL's global
// position may be the one its last pumped events left).
std::optional<std::pair<int, int>> query_x11_pointer(SDL_Window* window);

// Whether a running window manager announces _NET_WM_STATE_FULLSCREEN: only
// then does a full-screen request through it do anything.
bool wm_offers_fullscreen(SDL_Window* window);

}  // namespace vh::platform
