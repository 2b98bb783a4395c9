#pragma once
// The viewer window's own state, used on the window thread only: by the
// window procedure, the hotkeys, the quick menu and the present loop.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "client/viewer_geometry.hpp"
#include "client/viewer_shared.hpp"
#include "platform/cursor_sdl.hpp"
#include "platform/window_sdl_gl.hpp"

namespace vh::gamepads {
class UniversalGamepadPoller;
}

namespace vh::client {

// A key reported to the host as down and not yet as up.
struct HeldKey {
    uint16_t vk = 0;  // the virtual-key code of the key message
    uint16_t scan = 0;
    bool extended = false;
    // Sent by the immersive capture, which bypasses the pad mapper: its
    // release always goes to the host.
    bool from_capture = false;
};

// Releases that found the input channel full. A lost press or move costs one
// event; a lost release leaves a key or button held at the host until the
// user presses it again, so releases wait here and go first on the next pass.
inline constexpr size_t kPendingReleaseLimit = 64;

struct WindowUserCtx {
    std::optional<platform::SdlCursor> remote_cursor;
    std::shared_ptr<ViewerShared> shared;
    std::shared_ptr<std::atomic<bool>> audio_muted;
    std::shared_ptr<gamepads::UniversalGamepadPoller> pad_poller;
    // Keyed by the virtual-key code sent to the host.
    std::unordered_map<uint16_t, HeldKey> held_keys;
    platform::WindowRect windowed_rect;
    bool fullscreen = false;
    bool fps_mouse = false;
    bool auto_relative = false;
    bool host_cursor_visible = true;
    bool host_cursor_shapeless = false;
    bool focused = true;
    uint8_t cursor_mode = 0;       // 0 Auto, 1 Hide, 2 Show
    uint8_t captured_buttons = 0;  // bit n: button n pressed inside the window

    // Ours, beyond the window's described state.
    std::vector<protocol::MouseKbEvent> pending_releases;
    std::vector<std::filesystem::path> dropped;  // names of the drop in progress
    bool keyboard_grabbed = false;               // the immersive keyboard grab is on

    bool relative_mode() const { return fps_mouse || (auto_relative && focused); }
    PointerState pointer_state() const;
    // The pointer for a client point (drawable pixels).
    PointerChoice cursor_for_client_point(float x, float y) const;
};

// The process-wide values of the immersive capture, which stands outside any
// one window's state as a system keyboard hook does.
extern std::atomic<bool> IMMERSIVE_ACTIVE;
// The viewer window; the capture acts only while it has the keyboard focus.
extern std::atomic<const platform::GlWindow*> IMMERSIVE_WINDOW;
// A clone of input_tx, installed by the window set-up and removed at
// teardown. The capture only ever try-locks it: it never waits.
struct ImmersiveKeySender {
    std::mutex mutex;
    std::optional<Sender<protocol::MouseKbEvent>> sender;
};
ImmersiveKeySender& IMMERSIVE_KEY_TX();

}  // namespace vh::client
