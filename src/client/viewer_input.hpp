#pragma once
// Local mouse and keyboard to MouseKbEvent messages on input_tx: the record
// of what the host was told is held (keys and buttons), releasing all of it,
// absolute positions over the letterboxed video, relative motion, the wheel,
// and the immersive capture of the keys a desktop would act on itself.
// Window thread only.

#include "client/viewer_keys.hpp"
#include "client/window_user_ctx.hpp"

namespace vh::client {

// Offers the event to input_tx without waiting. Releases that do not fit
// wait in `pending_releases` (see window_user_ctx.hpp); presses and moves
// that do not fit are dropped, as are all events while releases wait, so
// nothing overtakes a release.
void send_input_event(WindowUserCtx& ctx, protocol::MouseKbEvent event);
// Sends waiting releases, oldest first, until the channel is full again.
void flush_pending_releases(WindowUserCtx& ctx);

// Every held button and key reported released (to the pad mapper instead
// where it drives them).
void release_all_held_inputs(platform::GlWindow& window, WindowUserCtx& ctx);

// The absolute position of a client point (drawable pixels) over the video:
// 0..1 over the viewport, points in the bars clamped to its nearest edge.
// Sent through send_input_event, so it never overtakes a waiting release.
void send_absolute_pointer(WindowUserCtx& ctx, int x, int y);
protocol::MouseMoveAbs abs_pos_for_point(const Viewport& viewport, int x, int y);

// The press of a key message, after the capture and the hotkeys passed on it.
void forward_key_press(WindowUserCtx& ctx, const KeyMessage& message);
// Its release, with the repairs of releases a keyboard may never report.
void forward_key_release(WindowUserCtx& ctx, const KeyMessage& message,
                         const platform::KeyboardState& keys);

void handle_mouse_button(platform::GlWindow& window, WindowUserCtx& ctx, uint8_t button, bool down,
                         int x, int y);
// One relative motion in relative mode.
void handle_relative_motion(WindowUserCtx& ctx, int dx, int dy);
// Notches (fractions kept) as wheel units of 120, saturated to 16 bits.
void handle_wheel(WindowUserCtx& ctx, float notches_x, float notches_y);
int16_t wheel_units(float notches);

// The immersive capture, offered every key before anything else: true when it
// took the key (sent, or swallowed when it could not be sent).
bool capture_immersive_key(const platform::GlWindow& window, WindowUserCtx& ctx,
                           const KeyMessage& message, bool down,
                           const platform::KeyboardState& keys);
// The keyboard grab follows "immersive and focused".
void sync_keyboard_grab(platform::GlWindow& window, WindowUserCtx& ctx);

}  // namespace vh::client
