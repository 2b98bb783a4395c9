/*
 * Builds the shared state with the sending ends of its three bounded channels, returns the
 * receiving ends separately, and stores toasts for the title.
 */
#include "client/viewer_shared.hpp"

namespace vh::client {

ViewerStateAndChannels make_viewer_shared() {
    auto [input_tx, input_rx] = make_bounded_channel<protocol::MouseKbEvent>(kInputChannelCapacity);
    auto [live_tx, live_rx] =
        make_bounded_channel<protocol::LiveConfigUpdate>(kLiveConfigChannelCapacity);
    auto [clip_tx, clip_rx] = make_bounded_channel<std::string>(kClipboardChannelCapacity);
    auto shared =
        std::make_shared<ViewerShared>(std::move(input_tx), std::move(live_tx), std::move(clip_tx));
    return {std::move(shared),
            ViewerChannels{std::move(input_rx), std::move(live_rx), std::move(clip_rx)}};
}

void set_toast(ViewerShared& shared, std::string text, ViewerClock::time_point now) {
    // The toast is stored before the flag is raised, so a window thread that sees the flag also
    // finds the new text.
    shared.toast.set(Toast{std::move(text), now});
    shared.title_dirty.store(true);
}

void set_toast(ViewerShared& shared, std::string text) {
    set_toast(shared, std::move(text), ViewerClock::now());
}

}  // namespace vh::client
