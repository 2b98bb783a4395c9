#include "web/ws_stream_guard.hpp"

namespace vh::web_server {

void decrement_to_zero(std::atomic<uint32_t>& counter) {
    uint32_t value = counter.load();
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
    }
}

WsClientGuard::~WsClientGuard() {
    if (sender_task) std::exchange(sender_task, nullptr)();
    if (!media_paused->exchange(true)) decrement_to_zero(*host->ws_media_viewers);
    decrement_to_zero(*host->ws_clients);
    host->on_peer_disconnected(peer_id);
    host->close_web_session(peer_id);
}

void WsClientGuard::set_media_paused(bool paused) {
    const bool was = media_paused->exchange(paused);
    if (!was && paused) {
        decrement_to_zero(*host->ws_media_viewers);
    } else if (was && !paused) {
        host->ws_media_viewers->fetch_add(1);
        host->keyframe_requested->store(true);
    }
}

}  // namespace vh::web_server
