#pragma once
// The two control messages a host sends a viewer besides media, whatever
// carried them: rumble for one of the viewer's own pads, and the input rights
// the host grants this viewer.

#include <cstdint>
#include <span>
#include <string>

#include "client/viewer_shared.hpp"

namespace vh::gamepads {
class UniversalGamepadPoller;
}

namespace vh::client {

// The granted rights as a toast text.
std::string permissions_toast_text(bool gamepad, bool keyboard, bool mouse);

// Stores the three rights; toasts (and refreshes the title) only when asked
// to and when at least one of them changed.
void apply_incoming_permissions(ViewerShared& shared, bool gamepad, bool keyboard, bool mouse,
                                bool show_toast);

// A kind 6 payload: {"slot","large_motor","small_motor"} (any key order,
// each once, other keys ignored) or [slot, large, small]; anything else is
// dropped. A valid one goes to the poller's local rumble unchanged.
// Returns whether the payload was valid.
bool apply_rumble_payload(gamepads::UniversalGamepadPoller* poller,
                          std::span<const uint8_t> payload);

}  // namespace vh::client
