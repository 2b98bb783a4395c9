#pragma once
// The viewer's window: an SDL2 window with an OpenGL 3.3 core context, its
// events in our own terms, the frame-ready wake-up, and the few drawing steps
// the present loop needs (two-plane NV12 or BGRA textures, one program drawn
// as a single triangle, a fence that bounds how far the GPU may run behind).
//
// Only the thread that created the window may call its members (the context
// is current there and SDL's events are pumped there), except
// FrameEvent::signal, which any thread may call.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cursor_sdl.hpp"
#include "util/result.hpp"

namespace vh::platform {

// Wakes the window thread when a decoded picture is waiting. At most one
// wake-up is queued at a time: signals that find one pending add nothing, so
// a fast decoder never floods the event queue.
class FrameEvent {
  public:
    // None when SDL's event queue cannot be started.
    static std::shared_ptr<FrameEvent> create();
    ~FrameEvent();
    FrameEvent(const FrameEvent&) = delete;
    FrameEvent& operator=(const FrameEvent&) = delete;

    void signal();

    uint32_t event_type() const { return type_; }
    // The window thread saw the wake-up; the next signal queues a new one.
    void clear_pending() { pending_.store(false, std::memory_order_release); }

  private:
    explicit FrameEvent(uint32_t type) : type_(type) {}
    uint32_t type_ = 0;
    std::atomic<bool> pending_{false};
};

// Which modifier keys are down, and Num Lock: for a key event, as SDL
// recorded them with that event; else SDL's key state now.
struct KeyboardState {
    bool ctrl = false, alt = false, shift = false;  // either side
    bool left_ctrl = false, left_shift = false, right_shift = false;
    bool num_lock = false;
};

struct WindowEvent {
    enum class Kind {
        close,
        quit,
        resized,
        focus_gained,
        focus_lost,
        mouse_motion,
        frame_ready,
        key_down,
        key_up,
        button_down,
        button_up,
        wheel,
        drop_begin,
        drop_file,
        drop_complete,
        other
    };
    Kind kind = Kind::other;
    int x = 0, y = 0;                // mouse_motion, buttons: drawable pixels
    int dx = 0, dy = 0;              // mouse_motion: the device's own motion (relative mode)
    uint32_t width = 0, height = 0;  // resized: the drawable's new size
    uint16_t scancode = 0;           // keys: SDL scancode (USB HID usage)
    bool repeat = false;             // key_down: an auto-repeat
    KeyboardState keys;              // keys: the modifiers when the key event came
    uint8_t button = 0;              // buttons: 0 left, 1 right, 2 middle, 3 X1, 4 X2
    uint8_t clicks = 0;              // button_down: 2 for a double click
    float wheel_x = 0, wheel_y = 0;  // wheel: notches, fractions kept; y up, x right
    std::string path;                // drop_file: the dropped name as SDL gives it
};

// A window's place on the screen.
struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowRect&) const = default;
};

enum class PointerImage { none, arrow, remote };

// One row of a popup menu.
struct PopupMenuItem {
    int id = 0;        // 0: a separator
    std::string text;  // UTF-8; "&&" stands for one "&"
    bool checked = false;
};

// The X class of popup menus (tests find them by it).
inline constexpr std::string_view kPopupMenuClass = "VellHarborPopupMenu";

// The text a menu row shows: "&&" as "&", a lone "&" (a mnemonic mark) dropped.
std::string popup_menu_label(std::string_view text);

struct GlWindowOptions {
    std::string title;
    int width = 1360;
    int height = 790;
    std::string x11_class;  // WM_CLASS name and class
};

enum class GlWindowStep { window, context };

// 32 bytes: the shader's uniform block, eight floats in std140 layout.
using ShaderParams = std::array<float, 8>;

struct ShaderFailure {
    enum class Stage { vertex, fragment, link } stage = Stage::vertex;
    std::string log;
};

enum class TextureFormat { none, nv12, bgra };

// A rectangle in drawable pixels with y growing downwards, as the window
// procedure and the letterbox computation see the client area.
struct DrawRect {
    float x = 0, y = 0, width = 0, height = 0;
};

class GlWindow {
  public:
    // `failed_step` tells the caller which step failed (the window itself, or
    // its OpenGL 3.3 core context); the text is SDL's.
    static Result<std::unique_ptr<GlWindow>> create(const GlWindowOptions& options,
                                                    GlWindowStep* failed_step);
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    std::pair<uint32_t, uint32_t> drawable_size() const;
    void set_title(const std::string& utf8);
    WindowRect window_rect() const;
    // Full screen on the window's monitor: through the window manager's
    // full-screen state (SDL's desktop full screen) where a manager offers
    // one, else borderless and covering the monitor as a plain window, which
    // needs no manager. Leaving puts the window at `restore`.
    void enter_fullscreen();
    void leave_fullscreen(const WindowRect& restore);
    // True when the driver took the interval.
    bool set_swap_interval(int interval);
    // Whether a compositing manager owns _NET_WM_CM_S<screen> (then a swap
    // interval of 0 cannot tear through to the screen anyway).
    bool compositing_manager_running() const;
    // GL_RENDERER of the window's context ("llvmpipe (LLVM 15.0.6, 256 bits)").
    std::string renderer() const;

    // Next queued event, or none. A frame-ready wake-up of `frame_event`
    // comes back as frame_ready and clears its pending mark.
    std::optional<WindowEvent> poll_event(FrameEvent* frame_event);
    // Waits up to `timeout` for an event.
    std::optional<WindowEvent> wait_event(std::chrono::milliseconds timeout,
                                          FrameEvent* frame_event);
    // Queues a close request, as the window manager's close button does.
    void post_close();

    // Pointer position in drawable pixels when it is inside the window.
    std::optional<std::pair<int, int>> pointer_in_window() const;
    // Pointer position on the screen, when it can be read.
    std::optional<std::pair<int, int>> pointer_on_screen() const;
    KeyboardState keyboard_state() const;
    bool has_keyboard_focus() const;
    void raise();

    void show_pointer(PointerImage image, const SdlCursor* remote);
    // Keeps the pointer inside the window's area while `on`.
    void confine_pointer(bool on);
    // Relative motion from the pointer device's raw events (XInput2), the
    // pointer hidden and held in the window; no warping to the centre.
    void set_relative_mouse(bool on);
    // Pointer events keep coming to the window while a button is held
    // outside it.
    void capture_mouse(bool on);
    // Every key, the window manager's own combinations included, goes to the
    // window while `on` and the window has the focus.
    void set_keyboard_grab(bool on);

    // A popup menu at a screen point, drawn with DejaVu Sans, run modally on
    // this thread: the pointer picks (a click outside dismisses), arrows move,
    // Enter chooses, Esc dismisses. Returns the chosen id, 0 when dismissed,
    // none when the menu could not be made. The window's own events that
    // arrive meanwhile (resizes, focus, close) go to `others`; the menu is
    // dismissed at once when `cancel` is set.
    std::optional<int> run_popup_menu(const std::vector<PopupMenuItem>& items, int screen_x,
                                      int screen_y, FrameEvent* frame_event,
                                      const std::function<void(const WindowEvent&)>& others,
                                      const std::atomic<bool>* cancel = nullptr);

    // Compiles and links one program; its number is what draw() takes.
    Result<int> build_program(std::string_view vertex_source, std::string_view fragment_source,
                              ShaderFailure* failure);

    TextureFormat texture_format() const;
    std::pair<uint32_t, uint32_t> texture_size() const;
    bool has_chroma_texture() const;
    // New textures for a picture of this format and size (for NV12: the
    // visible size; the chroma texture is half of it, at least 1 x 1). The
    // old ones stay when the new luma (or BGRA) texture cannot be made.
    bool create_textures(TextureFormat format, uint32_t width, uint32_t height);
    // Rows of `row_bytes` from `stride`-spaced source rows into the luma (or
    // BGRA) texture, or into the chroma texture.
    void upload_plane(bool chroma, const uint8_t* data, size_t stride, uint32_t width,
                      uint32_t height);

    // Waits at most `limit` for the GPU to finish the previous frame.
    void wait_previous_frame(std::chrono::milliseconds limit);
    void clear(float r, float g, float b);
    void draw(const DrawRect& viewport, const ShaderParams& params, int program = 0);
    // Swaps and marks the frame with a fence for wait_previous_frame.
    void present();
    // RGBA bytes of the back buffer, rows top-down, in drawable pixels.
    std::vector<uint8_t> read_pixels(int x, int y, int width, int height) const;

  private:
    struct State;
    explicit GlWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace vh::platform
