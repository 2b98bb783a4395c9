/*
 * Opens an SDL window with an OpenGL 3.3 core context, turns SDL's events into WindowEvents and
 * draws the picture. create() leaves the context current on its thread, and the GL calls need it
 * current there. Setup builds programs with build_program() and storage with create_textures(); a
 * frame then goes through upload_plane(), clear(), draw() and present(), whose fence
 * wait_previous_frame() can wait on. Another thread wakes the event loop through FrameEvent, which
 * keeps at most one wake-up queued. Window, context and GL objects sit together in State, which
 * the methods share.
 */
#include "platform/window_sdl_gl.hpp"

// Has to stand before the GL headers: glext.h declares the functions newer than its base set only
// when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// Xlib's `Status` macro would rename our result type below.
#undef Status

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sdl_init.hpp"
#include "platform/window_sdl_gl_internal.hpp"

namespace vh::platform {
namespace {

// SDL keeps the last error as text and may have none; the fallback keeps a failure from being
// reported with an empty message.
std::string sdl_error() {
    const char* e = SDL_GetError();
    return e && *e ? std::string(e) : std::string("unknown SDL error");
}

}  // namespace

// Sets both parts of WM_CLASS, instance and class, to `name`. Does nothing for an empty name or
// when SDL runs on something other than X11.
void set_x11_class(SDL_Window* window, const std::string& name) {
    if (name.empty()) return;
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads the version to learn which layout of the struct the caller was
    // built with, and fails if it is not filled in.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XClassHint* hint = XAllocClassHint();
    if (!hint) return;
    // XClassHint wants writable char pointers, hence the copy. Xlib writes the strings into the
    // property during the call, so `copy` need only last until then, and XFree releases just the
    // struct.
    std::string copy = name;
    hint->res_name = copy.data();
    hint->res_class = copy.data();
    XSetClassHint(info.info.x11.display, info.info.x11.window, hint);
    XFree(hint);
    // Xlib buffers requests; this sends the property off now instead of with some later call.
    XFlush(info.info.x11.display);
}

namespace {

// Serves both kinds of object, since GL has separate queries for shaders and programs. The
// reported length includes the closing NUL: a log of 20 characters gives 21, and the loop below
// trims the string back.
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

// The caller owns the returned shader and must delete it. On failure the shader is already
// deleted, its log is in `log` and the result is 0.
GLuint compile_stage(GLenum type, std::string_view source, std::string& log) {
    GLuint shader = glCreateShader(type);
    const char* text = source.data();
    // With an explicit length GL doesn't look for a NUL, which a string_view doesn't promise.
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

// ---- frame event ----------------------------------------------------------

std::shared_ptr<FrameEvent> FrameEvent::create() {
    // Holds the events subsystem for as long as the object lives; the destructor gives it back.
    // The failure path below does so itself, because no object exists yet to do it.
    if (!sdl_init_subsystem(SdlSubsystem::events)) return nullptr;
    const Uint32 type = SDL_RegisterEvents(1);
    // SDL answers with the largest Uint32 when no user event numbers are left.
    if (type == Uint32(-1)) {
        sdl_quit_subsystem(SdlSubsystem::events);
        return nullptr;
    }
    // Built with `new` rather than make_shared, which could not reach a constructor that isn't
    // public.
    return std::shared_ptr<FrameEvent>(new FrameEvent(type));
}

FrameEvent::~FrameEvent() {
    sdl_quit_subsystem(SdlSubsystem::events);
}

// Many signals collapse into one queued event: the first sets pending_ and pushes, later ones
// return early until translate_sdl_event() clears the flag. So one frame_ready may stand for
// several frames, and the receiver should take whatever is newest.
void FrameEvent::signal() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    SDL_Event e{};
    e.type = type_;
    // A full queue leaves no wake-up behind: allow the next signal to try again.
    if (SDL_PushEvent(&e) != 1) pending_.store(false, std::memory_order_release);
}

// ---- window ---------------------------------------------------------------

GlWindow::GlWindow(std::unique_ptr<State> state) : s_(std::move(state)) {}
// Defaulted here, where State is a complete type; the unique_ptr needs that to destroy it.
GlWindow::~GlWindow() = default;

// On failure `failed_step` names the stage that broke. It is set ahead of each stage, so after a
// success it reads `context` and means nothing. An early return destroys the State together with
// what it holds so far.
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

    // SDL reads these attributes when it creates the window and the context, so they have to be
    // set before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Only flat pictures are drawn, so neither depth nor stencil bits are asked for.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    // Created hidden, so that the window manager sees the class before it maps the window.
    s->window = SDL_CreateWindow(
        options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options.width,
        options.height,
        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!s->window) return fail(sdl_error());
    // Between creation and SDL_ShowWindow, for the reason given above: window managers commonly
    // read the class when the window is mapped.
    set_x11_class(s->window, options.x11_class);
    SDL_ShowWindow(s->window);
    // Keys go to the host as keys: an input method composing text would
    // swallow some of them.
    SDL_StopTextInput();

    // From here on a failure is counted against the context, not the window.
    if (failed_step) *failed_step = GlWindowStep::context;
    s->context = SDL_GL_CreateContext(s->window);
    if (!s->context) return fail(sdl_error());
    if (SDL_GL_MakeCurrent(s->window, s->context) != 0) return fail(sdl_error());

    // The core profile refuses to draw without a bound vertex array object, even though no
    // attributes are used.
    glGenVertexArrays(1, &s->vao);
    glGenBuffers(1, &s->ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, s->ubo);
    // Reserves the size once without contents; draw() rewrites the data in place each time.
    glBufferData(GL_UNIFORM_BUFFER, sizeof(ShaderParams), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return std::unique_ptr<GlWindow>(new GlWindow(std::move(s)));
}

// In pixels, the unit of clear(), draw() and read_pixels(); on a high-DPI display this can be
// larger than the size in window_rect().
std::pair<uint32_t, uint32_t> GlWindow::drawable_size() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s_->window, &w, &h);
    return {uint32_t(w > 0 ? w : 0), uint32_t(h > 0 ? h : 0)};
}

void GlWindow::set_title(const std::string& utf8) {
    SDL_SetWindowTitle(s_->window, utf8.c_str());
}

// In window points, the unit leave_fullscreen() expects back. Take it before enter_fullscreen() to
// be able to restore the window later.
WindowRect GlWindow::window_rect() const {
    WindowRect r;
    SDL_GetWindowPosition(s_->window, &r.x, &r.y);
    SDL_GetWindowSize(s_->window, &r.width, &r.height);
    return r;
}

namespace {

// Whether a running window manager announces _NET_WM_STATE_FULLSCREEN: only
// then does a full-screen request through it do anything.
bool wm_offers_fullscreen(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* d = info.info.x11.display;
    const Window root = DefaultRootWindow(d);
    // With True as the last argument XInternAtom only looks names up. A name nobody has registered
    // on this server can't have been announced, so a missing atom settles the question.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", True);
    const Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
    if (check == 0 || supported == 0 || fullscreen == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The check property on the root is what an EWMH window manager sets to show its presence; one
    // item of type WINDOW is enough.
    if (XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                           &data) != Success ||
        !data || items == 0) {
        if (data) XFree(data);
        return false;
    }
    XFree(data);
    // Reset so that the XFree at the end can't free the first buffer again if the second query
    // fails.
    data = nullptr;
    bool found = false;
    // The length counts 32-bit units, so up to 4096 atoms are read.
    if (XGetWindowProperty(d, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
        // Xlib returns 32-bit format items as an array of longs, whatever their size on the wire;
        // Atom is an unsigned long, so the cast fits.
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items && !found; ++i) found = atoms[i] == fullscreen;
    }
    if (data) XFree(data);
    return found;
}

}  // namespace

// Two ways in: through the window manager, or by a borderless window laid over the monitor.
// wm_fullscreen records the first so that leave_fullscreen() undoes the right one.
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
        // If the window's own display can't be determined, the desktop size of display 0 at the
        // origin stands in. If that fails too, the bounds stay 0 and the window keeps its place
        // and size.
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

// Reverses whichever way enter_fullscreen() took. A `restore` without a positive width and height
// leaves the size alone, but its position is still applied.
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

// Applies to the current context: 0 swaps at once, 1 waits for the vertical retrace, -1 asks for
// adaptive sync. False means the driver refused and the former interval stands.
bool GlWindow::set_swap_interval(int interval) {
    return SDL_GL_SetSwapInterval(interval) == 0;
}

bool GlWindow::compositing_manager_running() const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(s_->window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    // By EWMH convention a compositing manager owns a selection named after its screen,
    // _NET_WM_CM_S0 for screen 0. Having an owner is the whole test.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return selection != None && XGetSelectionOwner(display, selection) != None;
}

// Window points to drawable pixels (equal on X11, scaled elsewhere).
static std::pair<int, int> to_drawable(SDL_Window* window, int x, int y) {
    // Starting at 1 keeps the scale at one to one should SDL leave the values untouched. For a
    // window 800 wide with a 1600 pixel drawable, x = 100 becomes 100 * 1600 / 800 = 200.
    int ww = 1, wh = 1, dw = 1, dh = 1;
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    return {ww > 0 ? x * dw / ww : x, wh > 0 ? y * dh / wh : y};
}

// Turns the mask stored in a key event into our flags; the combined masks for ctrl, shift and alt
// match either side.
static KeyboardState keyboard_state_of(Uint16 mod) {
    KeyboardState k;
    k.left_ctrl = (mod & KMOD_LCTRL) != 0;
    k.left_shift = (mod & KMOD_LSHIFT) != 0;
    k.right_shift = (mod & KMOD_RSHIFT) != 0;
    k.ctrl = (mod & KMOD_CTRL) != 0;
    k.shift = (mod & KMOD_SHIFT) != 0;
    k.alt = (mod & KMOD_ALT) != 0;
    k.num_lock = (mod & KMOD_NUM) != 0;
    return k;
}

// The live counterpart of keyboard_state_of(): reads the physical keys, as far as SDL has
// processed events.
static KeyboardState read_keyboard_state() {
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    // Treats a missing array or a scancode beyond its end as a key that is up.
    auto down = [&](SDL_Scancode sc) { return keys && int(sc) < count && keys[sc] != 0; };
    KeyboardState k;
    k.left_ctrl = down(SDL_SCANCODE_LCTRL);
    k.left_shift = down(SDL_SCANCODE_LSHIFT);
    k.right_shift = down(SDL_SCANCODE_RSHIFT);
    k.ctrl = k.left_ctrl || down(SDL_SCANCODE_RCTRL);
    k.shift = k.left_shift || k.right_shift;
    k.alt = down(SDL_SCANCODE_LALT) || down(SDL_SCANCODE_RALT);
    // Whether Num Lock is on differs from whether its key is held, so this comes from the modifier
    // state.
    k.num_lock = (SDL_GetModState() & KMOD_NUM) != 0;
    return k;
}

// Never returns nullopt: an event we don't use becomes a default WindowEvent. poll_event() and
// wait_event() keep nullopt for "no event at all". `frame_event` may be null, and then its
// wake-ups aren't recognised.
std::optional<WindowEvent> translate_sdl_event(const SDL_Event& e, SDL_Window* window,
                                               FrameEvent* frame_event) {
    WindowEvent out;
    if (frame_event && e.type == frame_event->event_type()) {
        // Clearing comes before the frame is handled: a signal() from now on queues a fresh event,
        // where clearing afterwards could swallow it.
        frame_event->clear_pending();
        out.kind = WindowEvent::Kind::frame_ready;
        return out;
    }
    switch (e.type) {
        case SDL_QUIT:
            out.kind = WindowEvent::Kind::quit;
            return out;
        case SDL_WINDOWEVENT:
            // Also why post_close() fills in the window's id: without it the event would end here.
            if (e.window.windowID != SDL_GetWindowID(window)) return out;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    out.kind = WindowEvent::Kind::close;
                    return out;
                // SIZE_CHANGED follows any change of size, whether by the user, the window manager
                // or our own calls. The drawable is queried since the event itself carries window
                // points.
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    int w = 0, h = 0;
                    SDL_GL_GetDrawableSize(window, &w, &h);
                    out.kind = WindowEvent::Kind::resized;
                    out.width = uint32_t(w > 0 ? w : 0);
                    out.height = uint32_t(h > 0 ? h : 0);
                    return out;
                }
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    out.kind = WindowEvent::Kind::focus_gained;
                    return out;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    out.kind = WindowEvent::Kind::focus_lost;
                    return out;
                default:
                    return out;
            }
        case SDL_MOUSEMOTION: {
            out.kind = WindowEvent::Kind::mouse_motion;
            // Positions are scaled to drawable pixels so that they can be compared with the
            // rectangle given to draw(); the relative motion below stays unscaled.
            std::tie(out.x, out.y) = to_drawable(window, e.motion.x, e.motion.y);
            out.dx = e.motion.xrel;
            out.dy = e.motion.yrel;
            return out;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            out.kind =
                e.type == SDL_KEYDOWN ? WindowEvent::Kind::key_down : WindowEvent::Kind::key_up;
            // The scancode names the physical key, independent of the keyboard layout.
            out.scancode = static_cast<uint16_t>(e.key.keysym.scancode);
            out.repeat = e.key.repeat != 0;
            // The modifiers as they were when this key event came, not after
            // every event SDL has read since (a quickly typed chord would
            // otherwise show its modifiers already released).
            out.keys = keyboard_state_of(e.key.keysym.mod);
            return out;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // SDL numbers left, middle, right, X1, X2 from 1.
            static constexpr uint8_t kOurs[] = {0, 2, 1, 3, 4};
            // Buttons past X2 have no place in the table and are dropped. For the others the table
            // swaps the order of middle and right: SDL's 2 becomes 2 and its 3 becomes 1.
            if (e.button.button < 1 || e.button.button > 5) return out;
            out.kind = e.type == SDL_MOUSEBUTTONDOWN ? WindowEvent::Kind::button_down
                                                     : WindowEvent::Kind::button_up;
            out.button = kOurs[e.button.button - 1];
            out.clicks = e.button.clicks;
            std::tie(out.x, out.y) = to_drawable(window, e.button.x, e.button.y);
            return out;
        }
        case SDL_MOUSEWHEEL: {
            out.kind = WindowEvent::Kind::wheel;
            // Undoes a "natural scrolling" reversal, so the same sign means the same direction on
            // both settings.
            const float sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            out.wheel_x = sign * e.wheel.preciseX;
            out.wheel_y = sign * e.wheel.preciseY;
            return out;
        }
        case SDL_DROPBEGIN:
            out.kind = WindowEvent::Kind::drop_begin;
            return out;
        case SDL_DROPFILE:
            out.kind = WindowEvent::Kind::drop_file;
            // The path is ours to free. A drop of several files sends one such event per file,
            // between drop_begin and drop_complete.
            if (e.drop.file) {
                out.path = e.drop.file;
                SDL_free(e.drop.file);
            }
            return out;
        case SDL_DROPTEXT:
            // Freed although the text isn't used, because SDL gives up ownership with the event.
            if (e.drop.file) SDL_free(e.drop.file);
            return out;
        case SDL_DROPCOMPLETE:
            out.kind = WindowEvent::Kind::drop_complete;
            return out;
        default:
            return out;
    }
}

// Returns nullopt only when the queue is empty, so a loop that drains it should run until then and
// not stop at an event of no interest.
std::optional<WindowEvent> GlWindow::poll_event(FrameEvent* frame_event) {
    SDL_Event e;
    if (SDL_PollEvent(&e) != 1) return std::nullopt;
    return translate_sdl_event(e, s_->window, frame_event);
}

std::optional<WindowEvent> GlWindow::wait_event(std::chrono::milliseconds timeout,
                                                FrameEvent* frame_event) {
    SDL_Event e;
    // Anything but 1 covers both a time-out and an error, and both give nullopt.
    // FrameEvent::signal() ends the wait early, as its event arrives in this same queue.
    if (SDL_WaitEventTimeout(&e, int(timeout.count())) != 1) return std::nullopt;
    return translate_sdl_event(e, s_->window, frame_event);
}

// Queues a close request that comes back through poll_event() or wait_event() exactly like one
// from the window manager, so closing has a single path.
void GlWindow::post_close() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID(s_->window);
    SDL_PushEvent(&e);
}

// In desktop coordinates, wherever the pointer is, unlike pointer_in_window().
std::optional<std::pair<int, int>> GlWindow::pointer_on_screen() const {
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    return std::pair{x, y};
}

KeyboardState GlWindow::keyboard_state() const {
    return read_keyboard_state();
}

bool GlWindow::has_keyboard_focus() const {
    return SDL_GetKeyboardFocus() == s_->window;
}

void GlWindow::raise() {
    SDL_RaiseWindow(s_->window);
}

// Nullopt while the pointer is outside the window. The position is in window points, not in the
// drawable pixels that mouse events carry.
std::optional<std::pair<int, int>> GlWindow::pointer_in_window() const {
    if (SDL_GetMouseFocus() != s_->window) return std::nullopt;
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    return std::pair{x, y};
}

// Tries the remote cursor first, then the arrow, then hides the pointer. PointerImage::remote
// without a usable cursor therefore shows the arrow. SDL_SetCursor takes no ownership, so `remote`
// still belongs to the caller.
void GlWindow::show_pointer(PointerImage image, const SdlCursor* remote) {
    if (image == PointerImage::remote && remote && *remote) {
        SDL_SetCursor(remote->get());
        SDL_ShowCursor(SDL_ENABLE);
        return;
    }
    if (image != PointerImage::none) {
        // Made on first use and kept for later calls.
        if (!s_->arrow) s_->arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        if (s_->arrow) {
            SDL_SetCursor(s_->arrow);
            SDL_ShowCursor(SDL_ENABLE);
            return;
        }
    }
    SDL_ShowCursor(SDL_DISABLE);
}

// The area is the window's size at the time of the call, in window points; after a resize it has
// to be set again to cover the new size.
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

// SDL holds this mode for the whole process, not per window. While it is on the pointer is hidden
// and motion arrives as dx and dy, even at the screen's edge.
void GlWindow::set_relative_mouse(bool on) {
    SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

// With capture on, motion outside the window is still reported, so a drag that leaves it can be
// followed to the button's release.
void GlWindow::capture_mouse(bool on) {
    SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
}

// Asks that shortcuts the desktop would take for itself, such as Alt+Tab, reach this window
// instead.
void GlWindow::set_keyboard_grab(bool on) {
    SDL_SetWindowKeyboardGrab(s_->window, on ? SDL_TRUE : SDL_FALSE);
}

// Compiles, links, wires the inputs to fixed slots and appends the program. The index returned
// stays valid because programs are only ever appended here.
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
        // The vertex shader was already compiled and has no program yet to own it, so it is
        // released by hand.
        glDeleteShader(vs);
        if (failure) *failure = {ShaderFailure::Stage::fragment, log};
        return fail(log);
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // GL keeps an attached shader alive until its program goes, so both can be given up right
    // after linking, whether it worked or not.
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
    // Slot 0 for the block and units 0 and 1 for the samplers are the ones draw() binds. A program
    // for BGRA needs no texUV, hence a missing name is skipped.
    const GLuint block = glGetUniformBlockIndex(program, "ColorParams");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, 0);
    // Sampler values are stored in the program in use, and setting them once is enough for every
    // later draw().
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

// The size given to create_textures(), or that of the last call that succeeded; a caller can
// compare it with a new picture to see whether new textures are needed.
std::pair<uint32_t, uint32_t> GlWindow::texture_size() const {
    return {s_->luma.width, s_->luma.height};
}

bool GlWindow::has_chroma_texture() const {
    return s_->chroma.name != 0;
}

namespace {

// Writes `out` only on success, so a failed call leaves the caller's texture as it was.
bool make_texture(Texture& out, GLint internal, GLenum format, uint32_t w, uint32_t h) {
    // GL's error flags persist until read; an old one would make the allocation below look failed.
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
    // Without this GL expects further mipmap levels under its default settings; level 0 is the
    // only one allocated.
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

// Returns false for an empty size, for TextureFormat::none, or when the first texture can't be
// allocated, and in these cases nothing has changed.
bool GlWindow::create_textures(TextureFormat format, uint32_t width, uint32_t height) {
    if (format == TextureFormat::none || width == 0 || height == 0) return false;
    Texture first;
    const bool nv12 = format == TextureFormat::nv12;
    if (!make_texture(first, nv12 ? GL_R8 : GL_RGBA8, nv12 ? GL_RED : GL_BGRA, width, height))
        return false;
    if (s_->luma.name) glDeleteTextures(1, &s_->luma.name);
    s_->luma = first;
    // The new texture starts out linear; the record has to say so, or draw() would skip a filter
    // change it needs.
    s_->luma_filter = GL_LINEAR;
    s_->format = format;
    if (nv12) {
        Texture chroma;
        // One CbCr pair covers 2x2 pixels, so 1280x720 needs 640x360. The lower limit of 1 keeps a
        // picture one pixel wide or high from asking for an empty texture.
        if (make_texture(chroma, GL_RG8, GL_RG, std::max<uint32_t>(1, width / 2),
                         std::max<uint32_t>(1, height / 2))) {
            if (s_->chroma.name) glDeleteTextures(1, &s_->chroma.name);
            s_->chroma = chroma;
        }
    }
    return true;
}

// Needs create_textures() first; without the texture it returns quietly. Width and height are in
// texels of the chosen plane, so chroma is passed its halved size.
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
    // GL by default takes rows to start at multiples of 4 bytes; a luma plane 1366 bytes wide
    // without padding would be read as 1368 and come out slanted.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Converts bytes to pixels, which lets GL skip the padding: a luma stride of 2048 for a width
    // of 1920 gives 2048, and 128 bytes are passed over on each row.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(stride / pixel_bytes));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(std::min(width, t.width)),
                    GLsizei(std::min(height, t.height)), format, GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Keeps the CPU from running ahead of the GPU by more than the last presented frame, as long as
// `limit` suffices. The flush bit sends pending commands off first, since an unflushed fence might
// never signal.
void GlWindow::wait_previous_frame(std::chrono::milliseconds limit) {
    if (!s_->fence) return;
    glClientWaitSync(s_->fence, GL_SYNC_FLUSH_COMMANDS_BIT,
                     GLuint64(std::chrono::nanoseconds(limit).count()));
    glDeleteSync(s_->fence);
    s_->fence = nullptr;
}

void GlWindow::clear(float r, float g, float b) {
    const auto [w, h] = drawable_size();
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Does nothing for an unknown program index or before create_textures(). Width and height are
// raised to at least 1, so a very small window still has a valid viewport.
void GlWindow::draw(const DrawRect& viewport, const ShaderParams& params, int program) {
    if (program < 0 || size_t(program) >= s_->programs.size() || !s_->luma.name) return;
    const auto [dw, dh] = drawable_size();
    const GLsizei w = std::max<GLsizei>(1, GLsizei(viewport.width));
    const GLsizei h = std::max<GLsizei>(1, GLsizei(viewport.height));
    // GL counts rows from the bottom of the drawable.
    glViewport(GLint(viewport.x), GLint(dh) - GLint(viewport.y) - h, w, h);
    (void)dw;
    glBindBuffer(GL_UNIFORM_BUFFER, s_->ubo);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(ShaderParams), params.data());
    // Binding point 0 is the one build_program() gave to ColorParams.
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
    // The filter belongs to the texture object and persists, so it is set only when it changes,
    // for instance when the window is resized away from the picture's exact size.
    if (filter != s_->luma_filter) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        s_->luma_filter = filter;
    }
    glActiveTexture(GL_TEXTURE1);
    // Without a chroma texture the name is 0, which simply unbinds unit 1.
    glBindTexture(GL_TEXTURE_2D, s_->chroma.name);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(s_->vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

// Swaps first and fences after, so the next wait_previous_frame() covers the whole frame. The
// fence is replaced each time, so at most one exists.
void GlWindow::present() {
    SDL_GL_SwapWindow(s_->window);
    if (s_->fence) glDeleteSync(s_->fence);
    s_->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// The caller's y runs downwards, GL's upwards. In a drawable 600 high, y = 50 with height 100 is
// read from GL row 600 - 50 - 100 = 450. A width or height of 0 or less gives an empty vector.
std::vector<uint8_t> GlWindow::read_pixels(int x, int y, int width, int height) const {
    std::vector<uint8_t> out;
    if (width <= 0 || height <= 0) return out;
    const auto [dw, dh] = drawable_size();
    (void)dw;
    std::vector<uint8_t> rows(size_t(width) * size_t(height) * 4);
    // Rows are packed without padding, as the size of `rows` assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, GLint(dh) - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    out.resize(rows.size());
    const size_t row = size_t(width) * 4;
    // Turns the picture upright: GL's last row is the topmost one and goes to the front.
    for (int r = 0; r < height; ++r)
        std::memcpy(out.data() + size_t(r) * row, rows.data() + size_t(height - 1 - r) * row, row);
    return out;
}

// The driver's own name for its renderer; empty when GL returns null, as it does on an error.
std::string GlWindow::renderer() const {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return name ? std::string(name) : std::string();
}

}  // namespace vh::platform
