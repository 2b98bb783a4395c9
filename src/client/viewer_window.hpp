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
#include "client/window_user_ctx.hpp"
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

// Hooks for tests and benchmarks, called on the window thread.
struct WindowHooks {
    // After a picture was drawn, before it is presented (the back buffer holds it).
    std::function<void(platform::GlWindow&, const Viewport&)> after_draw;
    // After each present of a new picture, with the host's frame time.
    std::function<void(uint64_t frame_timestamp_us)> presented;
};

// The window procedure: one event.
void handle_viewer_event(platform::GlWindow& window, WindowUserCtx& ctx,
                         const platform::WindowEvent& event);

void refresh_cursor_now(platform::GlWindow& window, WindowUserCtx& ctx);
// Relative mode on (pointer hidden and held in the window, raw motion) or
// off, as fps_mouse, auto_relative and the focus say.
void sync_relative_clip_state(platform::GlWindow& window, WindowUserCtx& ctx);
// Clears both relative-mode flags and applies that.
void leave_relative_mode(platform::GlWindow& window, WindowUserCtx& ctx);
// Borderless full screen and back; the window comes back at its saved
// place, at least 960 x 540.
void toggle_fullscreen(platform::GlWindow& window, WindowUserCtx& ctx);
inline constexpr int kRestoredMinWidth = 960;
inline constexpr int kRestoredMinHeight = 540;

// The names of a finished drop that are regular files (not folders, not
// links); names that cannot be inspected are left out.
std::vector<std::filesystem::path> regular_files_only(
    const std::vector<std::filesystem::path>& names);

// The window's set-up and teardown of the process-wide capture values.
void install_immersive_capture(const platform::GlWindow& window, ViewerShared& shared);
void remove_immersive_capture();

// Failures of the start-up steps keep the system's texts: the window step
// gives "CreateWindowExW failed: {}", the OpenGL context "Viewer
// D3D11CreateDevice failed: {}", the shader "VS D3DCompile failed: {}" or
// "PS D3DCompile failed: {}" with the compiler's log.
Status run_viewer_window(std::shared_ptr<ViewerShared> shared,
                         std::shared_ptr<std::atomic<bool>> audio_muted,
                         std::shared_ptr<gamepads::UniversalGamepadPoller> pad_poller,
                         bool fullscreen, const WindowHooks* hooks = nullptr);

}  // namespace vh::client
