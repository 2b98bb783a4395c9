// The viewer window itself: its creation, size, title and full screen, its
// event queue and frame wake-up, and the pointer and keyboard grabs.
#include "platform/window_sdl_gl.hpp"

#include <string>

#include "platform/sdl_init.hpp"
#include "platform/window_sdl_gl_internal.hpp"

namespace vh::platform {
namespace {

std::string sdl_error() {
    const char* e = SDL_GetError();
    return e && *e ? std::string(e) : std::string("unknown SDL error");
}

}  // namespace

// ---- frame event ----------------------------------------------------------

std::shared_ptr<FrameEvent> FrameEvent::create() {
    if (!sdl_init_subsystem(SdlSubsystem::events)) return nullptr;
    const Uint32 type = SDL_RegisterEvents(1);
    if (type == Uint32(-1)) {
        sdl_quit_subsystem(SdlSubsystem::events);
        return nullptr;
    }
    return std::shared_ptr<FrameEvent>(new FrameEvent(type));
}

FrameEvent::~FrameEvent() {
    sdl_quit_subsystem(SdlSubsystem::events);
}

void FrameEvent::signal() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    SDL_Event e{};
    e.type = type_;
    // A full queue leaves no wake-up behind: allow the next signal to try again.
    if (SDL_PushEvent(&e) != 1) pending_.store(false, std::memory_order_release);
}

// ---- window ---------------------------------------------------------------

GlWindow::GlWindow(std::unique_ptr<State> state) : s_(std::move(state)) {}
GlWindow::~GlWindow() = default;

Result<std::unique_ptr<GlWindow>> GlWindow::create(const GlWindowOptions& options,
                                                   GlWindowStep* failed_step) {
    if (failed_step) *failed_step = GlWindowStep::window;
    auto s = std::make_unique<State>();
    // A full-screen viewer stays on screen when another window takes the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // Relative motion from XInput2's raw events, never by warping the pointer
    // back to the centre (warps would reach the host as motion of their own).
    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_MODE_WARP, "0");
    // The click that gives the window the focus is a click like any other
    // (SDL would drop a press within 10 ms of the focus change).
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (Status started = sdl_init_subsystem(SdlSubsystem::video); !started)
        return std::move(started).take_error();
    s->video_started = true;

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    // Created hidden, so that the window manager sees the class before it maps the window.
    s->window = SDL_CreateWindow(
        options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options.width,
        options.height,
        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!s->window) return fail(sdl_error());
    set_x11_class(s->window, options.x11_class);
    SDL_ShowWindow(s->window);
    // Keys go to the host as keys: an input method composing text would
    // swallow some of them.
    SDL_StopTextInput();

    if (failed_step) *failed_step = GlWindowStep::context;
    s->context = SDL_GL_CreateContext(s->window);
    if (!s->context) return fail(sdl_error());
    if (SDL_GL_MakeCurrent(s->window, s->context) != 0) return fail(sdl_error());

    glGenVertexArrays(1, &s->vao);
    glGenBuffers(1, &s->ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, s->ubo);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(ShaderParams), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return std::unique_ptr<GlWindow>(new GlWindow(std::move(s)));
}

std::pair<uint32_t, uint32_t> GlWindow::drawable_size() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s_->window, &w, &h);
    return {uint32_t(w > 0 ? w : 0), uint32_t(h > 0 ? h : 0)};
}

void GlWindow::set_title(const std::string& utf8) {
    if (!set_x11_title(s_->window, utf8)) SDL_SetWindowTitle(s_->window, utf8.c_str());
}

WindowRect GlWindow::window_rect() const {
    WindowRect r;
    SDL_GetWindowPosition(s_->window, &r.x, &r.y);
    SDL_GetWindowSize(s_->window, &r.width, &r.height);
    return r;
}

void GlWindow::enter_fullscreen() {
    SDL_Window* w = s_->window;
    if (wm_offers_fullscreen(w) && SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) {
        s_->wm_fullscreen = true;
        return;
    }
    // Without a manager a full-screen request is never answered (and the
    // drawable would stop matching the window): cover the monitor ourselves.
    SDL_Rect bounds{0, 0, 0, 0};
    const int display = SDL_GetWindowDisplayIndex(w);
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) bounds = {0, 0, mode.w, mode.h};
    }
    SDL_SetWindowBordered(w, SDL_FALSE);
    if (bounds.w > 0 && bounds.h > 0) {
        SDL_SetWindowPosition(w, bounds.x, bounds.y);
        SDL_SetWindowSize(w, bounds.w, bounds.h);
    }
    SDL_RaiseWindow(w);
}

void GlWindow::leave_fullscreen(const WindowRect& restore) {
    SDL_Window* w = s_->window;
    if (s_->wm_fullscreen) {
        SDL_SetWindowFullscreen(w, 0);
        s_->wm_fullscreen = false;
    } else {
        SDL_SetWindowBordered(w, SDL_TRUE);
    }
    if (restore.width > 0 && restore.height > 0)
        SDL_SetWindowSize(w, restore.width, restore.height);
    SDL_SetWindowPosition(w, restore.x, restore.y);
}

bool GlWindow::set_swap_interval(int interval) {
    return SDL_GL_SetSwapInterval(interval) == 0;
}

std::optional<WindowEvent> GlWindow::poll_event(FrameEvent* frame_event) {
    SDL_Event e;
    if (SDL_PollEvent(&e) != 1) return std::nullopt;
    return translate_sdl_event(e, s_->window, frame_event);
}

std::optional<WindowEvent> GlWindow::wait_event(std::chrono::milliseconds timeout,
                                                FrameEvent* frame_event) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, int(timeout.count())) != 1) return std::nullopt;
    return translate_sdl_event(e, s_->window, frame_event);
}

void GlWindow::post_close() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID(s_->window);
    SDL_PushEvent(&e);
}

std::optional<std::pair<int, int>> GlWindow::pointer_on_screen() const {
    if (auto at = query_x11_pointer(s_->window)) return at;
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    return std::pair{x, y};
}

bool GlWindow::has_keyboard_focus() const {
    return SDL_GetKeyboardFocus() == s_->window;
}

void GlWindow::raise() {
    SDL_RaiseWindow(s_->window);
}

std::optional<std::pair<int, int>> GlWindow::pointer_in_window() const {
    if (SDL_GetMouseFocus() != s_->window) return std::nullopt;
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    return std::pair{x, y};
}

void GlWindow::show_pointer(PointerImage image, const SdlCursor* remote) {
    if (image == PointerImage::remote && remote && *remote) {
        SDL_SetCursor(remote->get());
        SDL_ShowCursor(SDL_ENABLE);
        return;
    }
    if (image != PointerImage::none) {
        if (!s_->arrow) s_->arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        if (s_->arrow) {
            SDL_SetCursor(s_->arrow);
            SDL_ShowCursor(SDL_ENABLE);
            return;
        }
    }
    SDL_ShowCursor(SDL_DISABLE);
}

void GlWindow::confine_pointer(bool on) {
    if (!on) {
        SDL_SetWindowMouseRect(s_->window, nullptr);
        return;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(s_->window, &w, &h);
    const SDL_Rect area{0, 0, w, h};
    SDL_SetWindowMouseRect(s_->window, &area);
}

void GlWindow::set_relative_mouse(bool on) {
    SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

void GlWindow::capture_mouse(bool on) {
    SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
}

void GlWindow::set_keyboard_grab(bool on) {
    SDL_SetWindowKeyboardGrab(s_->window, on ? SDL_TRUE : SDL_FALSE);
}

}  // namespace vh::platform
