#pragma once
// The transports' call into pad forwarding, every 2 ms or at once when
// `force_pad_poll` is set. The forwarder itself (which local pads become
// which records, unplugging, the pad combination) arrives with the viewer's
// input controls; until then it returns no records.

#include <array>
#include <vector>

#include "client/viewer_shared.hpp"
#include "protocol/ws_media.hpp"

namespace vh::gamepads {
class UniversalGamepadPoller;
}

namespace vh::client {

inline constexpr std::chrono::milliseconds kPadPollInterval{2};

using PadRecord = std::array<uint8_t, protocol::kPadStateRecordSize>;

// Kept by each transport thread between calls.
struct PadForwardState {};

std::vector<PadRecord> poll_and_process_gamepads(ViewerShared& shared,
                                                 gamepads::UniversalGamepadPoller* poller,
                                                 PadForwardState& state,
                                                 ViewerClock::time_point now);

}  // namespace vh::client
