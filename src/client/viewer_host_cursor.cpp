/*
 * Applies host cursor changes on the window side. A packet is taken from the shared slot, its
 * state is written both to the window context and to the atomics in ViewerShared, and then either
 * relative mode is synchronised or the pointer refreshed. Each path sets its flags before that
 * last call, so the call sees the new state.
 */
#include "client/viewer_host_cursor.hpp"

#include "client/viewer_window.hpp"
#include "host/cursor_viewer.hpp"

namespace vh::client {

using platform::GlWindow;

// The host's newest cursor shape, taken over by the window.
void apply_host_cursor(GlWindow& window, WindowUserCtx& ctx) {
    ViewerShared& shared = *ctx.shared;
    // The exchange empties the slot, so a shape is applied once and a later call without a new
    // packet returns early.
    auto shape = shared.host_cursor_shape.with(
        [](std::optional<host::CursorShapePacket>& s) { return std::exchange(s, std::nullopt); });
    if (!shape) return;
    shared.host_cursor_known.store(true, std::memory_order_relaxed);
    const bool was_auto = ctx.auto_relative;
    switch (shape->state) {
        case host::kCursorStateHidden:
            ctx.host_cursor_visible = ctx.host_cursor_shapeless = false;
            shared.host_cursor_visible.store(false, std::memory_order_relaxed);
            shared.host_cursor_shapeless.store(false, std::memory_order_relaxed);
            ctx.auto_relative = true;
            sync_relative_clip_state(window, ctx);
            return;
        case host::kCursorStateShape:
            ctx.host_cursor_visible = true;
            ctx.host_cursor_shapeless = false;
            shared.host_cursor_visible.store(true, std::memory_order_relaxed);
            shared.host_cursor_shapeless.store(false, std::memory_order_relaxed);
            // An empty result leaves the previous remote_cursor in place.
            if (auto cursor = host::create_sdl_cursor(*shape))
                ctx.remote_cursor = std::move(cursor);
            break;
        default:
            // A state that is neither hidden nor a shape counts as visible without an image;
            // cursor_for_client_point does not choose the host pointer for it.
            ctx.host_cursor_visible = ctx.host_cursor_shapeless = true;
            shared.host_cursor_visible.store(true, std::memory_order_relaxed);
            shared.host_cursor_shapeless.store(true, std::memory_order_relaxed);
            break;
    }
    // A visible host cursor ends the relative mode its hiding started.
    if (was_auto) {
        ctx.auto_relative = false;
        sync_relative_clip_state(window, ctx);
    } else {
        refresh_cursor_now(window, ctx);
    }
}

void reset_host_cursor(GlWindow& window, WindowUserCtx& ctx) {
    ctx.remote_cursor.reset();
    ctx.host_cursor_visible = true;
    ctx.host_cursor_shapeless = false;
    // Only a relative mode marked as automatic is ended here; fps_mouse is not touched.
    if (ctx.auto_relative) {
        ctx.auto_relative = false;
        sync_relative_clip_state(window, ctx);
    } else {
        refresh_cursor_now(window, ctx);
    }
}

}  // namespace vh::client
