#pragma once
// The host's cursor at the viewer window: a new shape from the host taken
// over (hidden, an image, or visible without one, with the relative mode that
// a hidden host cursor starts), and the reset of a new session.

#include "client/window_user_ctx.hpp"

namespace vh::client {

// The newest shape the transport left in `host_cursor_shape`, if any.
void apply_host_cursor(platform::GlWindow& window, WindowUserCtx& ctx);
// No host cursor known yet: the arrow, and no relative mode of the host's making.
void reset_host_cursor(platform::GlWindow& window, WindowUserCtx& ctx);

}  // namespace vh::client
