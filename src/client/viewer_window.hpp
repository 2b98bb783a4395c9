#pragma once
// The viewer's window thread: the window and its OpenGL context, the shader,
// and the present loop (events, host cursor, resize, clipboard, title, the
// next picture from the pacing queue, upload, letterboxed draw, present).
// Runs on the thread that called run_native_client and returns when the
// window closes or `stop` is set elsewhere.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "client/viewer_geometry.hpp"
#include "client/viewer_shared.hpp"
#include "platform/window_sdl_gl.hpp"
#include "util/result.hpp"

namespace vh::gamepads {
class UniversalGamepadPoller;
}

namespace vh::client {

inline constexpr std::string_view kViewerWindowTitle =
    "VellHarbor Native Client (D3D11 HiDPI Low-Latency)";
inline constexpr std::string_view kViewerWindowClass = "VellHarborD3D11Viewer";
inline constexpr int kViewerWindowWidth = 1360;
inline constexpr int kViewerWindowHeight = 790;
inline constexpr uint32_t kMinBackBufferSide = 16;
inline constexpr std::chrono::milliseconds kTitleInterval{400};
inline constexpr std::chrono::milliseconds kClipboardPollInterval{450};
inline constexpr std::chrono::milliseconds kIdleWait{8};
inline constexpr std::chrono::milliseconds kSmoothFrameWait{16};
inline constexpr std::chrono::milliseconds kFastFrameWait{4};

// The window's own state, used on the window thread only.
struct WindowUserCtx {
    std::optional<platform::SdlCursor> remote_cursor;
    std::shared_ptr<ViewerShared> shared;
    std::shared_ptr<std::atomic<bool>> audio_muted;
    std::shared_ptr<gamepads::UniversalGamepadPoller> pad_poller;
    bool fullscreen = false;
    bool fps_mouse = false;
    bool auto_relative = false;
    bool host_cursor_visible = true;
    bool host_cursor_shapeless = false;
    bool focused = true;
    uint8_t cursor_mode = 0;

    bool relative_mode() const { return fps_mouse || (auto_relative && focused); }
    PointerState pointer_state() const;
};

// Hooks for tests and benchmarks, called on the window thread.
struct WindowHooks {
    // After a picture was drawn, before it is presented (the back buffer holds it).
    std::function<void(platform::GlWindow&, const Viewport&)> after_draw;
    // After each present of a new picture, with the host's frame time.
    std::function<void(uint64_t frame_timestamp_us)> presented;
};

// The window procedure: one event.
void viewer_wndproc(platform::GlWindow& window, WindowUserCtx& ctx,
                    const platform::WindowEvent& event);

void refresh_cursor_now(platform::GlWindow& window, WindowUserCtx& ctx);
void sync_relative_clip_state(platform::GlWindow& window, WindowUserCtx& ctx);
void toggle_fullscreen(platform::GlWindow& window, WindowUserCtx& ctx);

// Failures of the start-up steps keep the system's texts: the window step
// gives "CreateWindowExW failed: {}", the OpenGL context "Viewer
// D3D11CreateDevice failed: {}", the shader "VS D3DCompile failed: {}" or
// "PS D3DCompile failed: {}" with the compiler's log.
Status run_d3d11_window(std::shared_ptr<ViewerShared> shared,
                        std::shared_ptr<std::atomic<bool>> audio_muted,
                        std::shared_ptr<gamepads::UniversalGamepadPoller> pad_poller,
                        bool fullscreen, const WindowHooks* hooks = nullptr);

}  // namespace vh::client
