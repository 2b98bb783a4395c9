#pragma once
// Thinning a burst of queued input before it is sent: runs of absolute moves
// keep the last position, runs of relative moves and of wheel steps add up.

#include <vector>

#include "protocol/input_event.hpp"

namespace vh::client {

std::vector<protocol::MouseKbEvent> coalesce_mouse_kb_events(
    const std::vector<protocol::MouseKbEvent>& events);

}  // namespace vh::client
