// The viewer window's event handling: focus, keys (capture, hotkeys, then
// the host), the mouse in absolute and relative mode, the wheel, dropped
// files and closing; and the pointer, relative-mode and full-screen state
// it keeps.
#include <sys/stat.h>

#include "client/viewer_hotkeys.hpp"
#include "client/viewer_input.hpp"
#include "client/viewer_uploads.hpp"
#include "client/viewer_window.hpp"

namespace vh::client {
namespace {

using platform::GlWindow;
using platform::WindowEvent;

void apply_pointer(GlWindow& window, const WindowUserCtx& ctx, PointerChoice choice) {
    switch (choice) {
        case PointerChoice::none:
            window.show_pointer(platform::PointerImage::none, nullptr);
            return;
        case PointerChoice::arrow:
            window.show_pointer(platform::PointerImage::arrow, nullptr);
            return;
        case PointerChoice::host:
            // Until a host shape is held, the local arrow stands in so that the user still sees a
            // pointer.
            if (ctx.remote_cursor)
                window.show_pointer(platform::PointerImage::remote, &*ctx.remote_cursor);
            else
                window.show_pointer(platform::PointerImage::arrow, nullptr);
            return;
    }
}

void set_pointer_for(GlWindow& window, WindowUserCtx& ctx, int x, int y) {
    apply_pointer(window, ctx, ctx.cursor_for_client_point(float(x), float(y)));
}

void on_close(GlWindow& window, WindowUserCtx& ctx) {
    ViewerShared& shared = *ctx.shared;
    ctx.focused = false;
    shared.window_focused.store(false, std::memory_order_relaxed);
    IMMERSIVE_ACTIVE.store(false);
    if (ctx.relative_mode()) leave_relative_mode(window, ctx);
    release_all_held_inputs(window, ctx);
    // Set last, so the releases above are handed over before the session is told to stop.
    shared.stop.store(true);
}

void on_focus_gained(GlWindow& window, WindowUserCtx& ctx) {
    ViewerShared& shared = *ctx.shared;
    ctx.focused = true;
    shared.window_focused.store(true, std::memory_order_relaxed);
    // The local clipboard goes to the host only while the keyboard right is held. A missing
    // watcher, or one with no text to give, sends nothing.
    if (relaxed(shared.allow_keyboard)) {
        auto text = shared.clipboard_watcher.with(
            [](std::unique_ptr<host::ClipboardWatcher>& w) -> std::optional<std::string> {
                return w ? w->read_current_for_focus_sync() : std::nullopt;
            });
        if (text) (void)shared.clipboard_tx.try_send(std::move(*text));
    }
    // auto_relative outlives a loss of focus, so relative mode is taken up again here. ctx.focused
    // has to be true by now, because sync_relative_clip_state reads it.
    if (ctx.auto_relative || ctx.fps_mouse) sync_relative_clip_state(window, ctx);
}

void on_focus_lost(GlWindow& window, WindowUserCtx& ctx) {
    ViewerShared& shared = *ctx.shared;
    ctx.focused = false;
    ctx.fps_mouse = false;  // auto_relative stays, inactive while unfocused
    shared.window_focused.store(false, std::memory_order_relaxed);
    window.set_relative_mouse(false);
    window.confine_pointer(false);
    shared.relative_mouse_active.store(false, std::memory_order_relaxed);
    // Key and button releases made in another window will not arrive here, so everything held is
    // let go now.
    release_all_held_inputs(window, ctx);
}

// The order matters: immersive capture sees the key first, then the viewer's hotkeys, then the
// host. A press taken by one step does not reach the next. Releases skip the hotkeys and go
// straight to forward_key_release.
void on_key(GlWindow& window, WindowUserCtx& ctx, const WindowEvent& e, bool down) {
    // Num Lock is passed in because it changes what the numeric keypad's keys mean. Keys without a
    // message are ignored.
    const auto message = key_message_for_scancode(e.scancode, e.keys.num_lock);
    if (!message) return;
    if (capture_immersive_key(window, ctx, *message, down, e.keys)) return;
    if (!down) {
        forward_key_release(ctx, *message, e.keys);
        return;
    }
    if (offer_hotkey(window, ctx, message->vk, e.keys)) return;
    forward_key_press(ctx, *message);
}

}  // namespace

PointerState WindowUserCtx::pointer_state() const {
    PointerState s;
    s.relative_mode = relative_mode();
    s.cursor_mode = cursor_mode;
    // Set by the thread that receives the first valid cursor shape; the other fields come from the
    // window's own context.
    s.host_cursor_known = relaxed(shared->host_cursor_known);
    s.host_cursor_visible = host_cursor_visible;
    s.host_cursor_shapeless = host_cursor_shapeless;
    return s;
}

PointerChoice WindowUserCtx::cursor_for_client_point(float x, float y) const {
    const Viewport viewport = shared->viewport.copy();
    // The qualifier is needed: inside this member the plain name would find the member itself, not
    // the free function.
    return client::cursor_for_client_point(pointer_state(), viewport, x, y);
}

void refresh_cursor_now(GlWindow& window, WindowUserCtx& ctx) {
    // With the pointer outside the window there is no point to judge by, and the image stays as it
    // is.
    if (auto at = window.pointer_in_window()) set_pointer_for(window, ctx, at->first, at->second);
}

// Brings the pointer in line with the two mode flags; call it after changing either one or the
// focus. fps_mouse wins and does not look at focus, while auto_relative counts only with focus:
// with auto_relative set and focus lost, relative_mouse_active becomes false and the pointer is
// freed.
void sync_relative_clip_state(GlWindow& window, WindowUserCtx& ctx) {
    ViewerShared& shared = *ctx.shared;
    bool clip = false;
    if (ctx.fps_mouse) {
        shared.relative_mouse_active.store(true, std::memory_order_relaxed);
        clip = true;
    } else if (!ctx.auto_relative) {
        shared.relative_mouse_active.store(false, std::memory_order_relaxed);
    } else {
        shared.relative_mouse_active.store(ctx.focused, std::memory_order_relaxed);
        clip = ctx.focused;
    }
    if (clip) {
        const auto [w, h] = window.drawable_size();
        // A drawable of 3 pixels or fewer on either side is not confined, but relative motion is
        // still switched on.
        if (w > 3 && h > 3) window.confine_pointer(true);
        window.set_relative_mouse(true);
        window.show_pointer(platform::PointerImage::none, nullptr);
    } else {
        window.set_relative_mouse(false);
        window.confine_pointer(false);
        // The pointer was hidden while clipped, so an image is chosen again for where it now
        // stands.
        refresh_cursor_now(window, ctx);
    }
}

// Both flags have to go: either one left set could make sync_relative_clip_state take the pointer
// again.
void leave_relative_mode(GlWindow& window, WindowUserCtx& ctx) {
    ctx.fps_mouse = false;
    ctx.auto_relative = false;
    sync_relative_clip_state(window, ctx);
}

void toggle_fullscreen(GlWindow& window, WindowUserCtx& ctx) {
    if (!ctx.fullscreen) {
        // Saved before entering full screen, when window_rect still gives the windowed place to
        // return to.
        ctx.windowed_rect = window.window_rect();
        window.enter_fullscreen();
        ctx.fullscreen = true;
        return;
    }
    platform::WindowRect restore = ctx.windowed_rect;
    // A saved size below the minimum is raised to it, each side on its own; the position is kept.
    restore.width = std::max(restore.width, kRestoredMinWidth);
    restore.height = std::max(restore.height, kRestoredMinHeight);
    window.leave_fullscreen(restore);
    ctx.fullscreen = false;
}

// Keeps the order and any duplicates. Folders, links and names that cannot be examined are left
// out without a message.
std::vector<std::filesystem::path> regular_files_only(
    const std::vector<std::filesystem::path>& names) {
    std::vector<std::filesystem::path> files;
    for (const auto& name : names) {
        struct stat st {};
        // lstat: a link counts as a link, not as what it points to.
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(name);
    }
    return files;
}

// Publishes the window and the input sender for immersive capture, which starts switched off. The
// window is held by bare address, so remove_immersive_capture has to run before it is destroyed.
void install_immersive_capture(const GlWindow& window, ViewerShared& shared) {
    IMMERSIVE_WINDOW.store(&window);
    IMMERSIVE_ACTIVE.store(false);
    ImmersiveKeySender& tx = IMMERSIVE_KEY_TX();
    // The sender is an object, not an atomic like the two values above, so it is changed under its
    // own mutex.
    std::lock_guard lock(tx.mutex);
    tx.sender = shared.input_tx;
}

void remove_immersive_capture() {
    // Capture is switched off before the window address and the sender are taken away.
    IMMERSIVE_ACTIVE.store(false);
    IMMERSIVE_WINDOW.store(nullptr);
    ImmersiveKeySender& tx = IMMERSIVE_KEY_TX();
    std::lock_guard lock(tx.mutex);
    tx.sender.reset();
}

void handle_viewer_event(GlWindow& window, WindowUserCtx& ctx, const WindowEvent& event) {
    ViewerShared& shared = *ctx.shared;
    switch (event.kind) {
        case WindowEvent::Kind::close:
        case WindowEvent::Kind::quit:
            on_close(window, ctx);
            break;
        case WindowEvent::Kind::resized: {
            // An empty size is ignored, so the last usable client size and viewport stay in force.
            if (event.width == 0 || event.height == 0) break;
            shared.client_size.set(std::pair{event.width, event.height});
            const VideoSize video = shared.video_size.copy();
            shared.viewport.set(
                compute_letterbox_viewport(event.width, event.height, video.width, video.height));
            // Confines the pointer again after the window's area has changed.
            if (ctx.relative_mode()) window.confine_pointer(true);
            break;
        }
        case WindowEvent::Kind::focus_gained:
            on_focus_gained(window, ctx);
            break;
        case WindowEvent::Kind::focus_lost:
            on_focus_lost(window, ctx);
            break;
        case WindowEvent::Kind::mouse_motion:
            // Relative mode uses the movement since the last event; absolute mode uses the
            // position, which also picks the pointer image.
            if (ctx.relative_mode()) {
                handle_relative_motion(ctx, event.dx, event.dy);
            } else {
                set_pointer_for(window, ctx, event.x, event.y);
                send_absolute_pointer(ctx, event.x, event.y);
            }
            break;
        case WindowEvent::Kind::key_down:
        case WindowEvent::Kind::key_up:
            on_key(window, ctx, event, event.kind == WindowEvent::Kind::key_down);
            break;
        case WindowEvent::Kind::button_down:
        case WindowEvent::Kind::button_up:
            handle_mouse_button(window, ctx, event.button,
                                event.kind == WindowEvent::Kind::button_down, event.x, event.y);
            break;
        case WindowEvent::Kind::wheel:
            handle_wheel(ctx, event.wheel_x, event.wheel_y);
            break;
        case WindowEvent::Kind::drop_begin:
            // Discards names left over from a drop that never completed.
            ctx.dropped.clear();
            break;
        case WindowEvent::Kind::drop_file:
            if (!event.path.empty()) ctx.dropped.emplace_back(event.path);
            break;
        case WindowEvent::Kind::drop_complete: {
            // Takes the names and leaves the list empty, so the next drop cannot upload them
            // again.
            auto names = std::exchange(ctx.dropped, {});
            spawn_viewer_file_uploads(ctx.shared, regular_files_only(names));
            break;
        }
        default:
            break;
    }
    // Runs after every event, since focus, a hotkey or a closed menu may have changed whether the
    // keyboard should be grabbed. The cases above therefore leave with break, not return.
    sync_keyboard_grab(window, ctx);
}

}  // namespace vh::client
