#pragma once
// The viewer's side of cursor sync: a received shape becomes a window cursor.

#include <optional>

#include "host/cursor_shape.hpp"
#include "platform/cursor_sdl.hpp"

namespace vh::host {

// A colour cursor for the viewer's window, or none for hidden shapes, shapes
// without pixels and shapes SDL refuses; the viewer then keeps the cursor it
// has. The returned handle frees the cursor when replaced.
std::optional<platform::SdlCursor> create_sdl_cursor(const CursorShapePacket& shape);

}  // namespace vh::host
