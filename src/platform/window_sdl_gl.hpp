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

struct WindowEvent {
    enum class Kind {
        close,
        quit,
        resized,
        focus_gained,
        focus_lost,
        mouse_motion,
        frame_ready,
        other
    };
    Kind kind = Kind::other;
    int x = 0, y = 0;                // mouse_motion: drawable pixels
    uint32_t width = 0, height = 0;  // resized: the drawable's new size
};

enum class PointerImage { none, arrow, remote };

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
    // Borderless full screen on the window's monitor, or back to the place it
    // had (at least 960 x 540).
    void set_fullscreen(bool on);
    // True when the driver took the interval.
    bool set_swap_interval(int interval);
    // Whether a compositing manager owns _NET_WM_CM_S<screen> (then a swap
    // interval of 0 cannot tear through to the screen anyway).
    bool compositing_manager_running() const;

    // Next queued event, or none. A frame-ready wake-up of `frame_event`
    // comes back as frame_ready and clears its pending mark.
    std::optional<WindowEvent> poll_event(FrameEvent* frame_event);
    // Waits up to `timeout` for an event.
    std::optional<WindowEvent> wait_event(std::chrono::milliseconds timeout,
                                          FrameEvent* frame_event);
    // Pointer position in drawable pixels when it is inside the window.
    std::optional<std::pair<int, int>> pointer_in_window() const;

    void show_pointer(PointerImage image, const SdlCursor* remote);
    // Keeps the pointer inside the window while `on`.
    void confine_pointer(bool on);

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
