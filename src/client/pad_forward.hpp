#pragma once
// Gamepad forwarding at the viewer: which local pads (and the keyboard-and-
// mouse pad) become pad records for the host, and when. The transports call
// it every 2 ms, or at once while `force_pad_poll` is set, and send each
// returned record as one pad-state message.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/viewer_shared.hpp"
#include "gamepads/gamepad_state.hpp"
#include "protocol/ws_media.hpp"

namespace vh::gamepads {
class UniversalGamepadPoller;
}

namespace vh::client {

inline constexpr std::chrono::milliseconds kPadPollInterval{2};
// An unchanged active pad is sent again this often, so a lost datagram costs
// at most this long.
inline constexpr std::chrono::milliseconds kPadKeepAlive{250};
// How long Select+Start+L1+R1 must be held to toggle the statistics title.
inline constexpr std::chrono::milliseconds kHudComboHold{350};
inline constexpr std::chrono::milliseconds kHudHapticPulse{90};
inline constexpr uint8_t kHudHapticLarge = 90;
inline constexpr uint8_t kHudHapticSmall = 140;
inline constexpr const char* kHudHapticThreadName = "vellharbor-hud-haptic";

using PadRecord = std::array<uint8_t, protocol::kPadStateRecordSize>;
static_assert(sizeof(PadRecord) == gamepads::kPadWireSize);

// Kept by each transport thread between calls; everything is per local slot
// 0..3 (a record's slot above 3 counts as slot 3).
struct PadForwardState {
    using Instant = ViewerClock::time_point;
    std::array<std::optional<gamepads::UniversalGamepadState>, 4> last_sent{};
    std::array<std::optional<Instant>, 4> last_sent_at{};
    std::array<bool, 4> active{};
    bool neutral_sent = false;  // for the current loss of focus
    std::array<std::optional<Instant>, 4> combo_since{};
    std::array<bool, 4> combo_fired{};
    std::optional<uint8_t> kbm_slot;  // the keyboard-and-mouse pad's slot at the last call
    // Slots that held a physical pad at the last call, so that a pad leaving
    // the snapshot is noticed once.
    std::array<bool, 4> had_pad{};
};

// The records to send now, in order. `poller` may be null (no local pads).
std::vector<PadRecord> poll_and_process_gamepads(ViewerShared& shared,
                                                 gamepads::UniversalGamepadPoller* poller,
                                                 PadForwardState& state,
                                                 ViewerClock::time_point now);

}  // namespace vh::client
