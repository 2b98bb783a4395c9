#include "client/pad_forward.hpp"

namespace vh::client {

std::vector<PadRecord> poll_and_process_gamepads(ViewerShared& shared,
                                                 gamepads::UniversalGamepadPoller* poller,
                                                 PadForwardState& state,
                                                 ViewerClock::time_point now) {
    (void)poller;
    (void)state;
    (void)now;
    // A forced poll is answered by this call, as the forwarder will answer it.
    shared.force_pad_poll.store(false);
    return {};
}

}  // namespace vh::client
