#pragma once
// WsClientGuard: what ties one /ws/stream session to the engine's counters
// and peer tables. The session reader creates it once the session is fully
// registered; every way out of the session drops it, which stops the sender
// task and releases the peer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/host_engine.hpp"

namespace vh::web_server {

struct WsClientGuard {
    std::shared_ptr<host::HostEngine> host;
    // Read by the sender task; written only here.
    std::shared_ptr<std::atomic<bool>> media_paused = std::make_shared<std::atomic<bool>>(false);
    uint64_t peer_id = 0;
    // Asks the sender task to end; empty until the task is spawned.
    std::function<void()> sender_task;

    WsClientGuard(std::shared_ptr<host::HostEngine> engine, uint64_t id)
        : host(std::move(engine)), peer_id(id) {}
    WsClientGuard(const WsClientGuard&) = delete;
    WsClientGuard& operator=(const WsClientGuard&) = delete;
    // Stops the sender task, takes the session out of ws_media_viewers (when
    // it was not paused) and ws_clients, and lets the engine forget the peer
    // and its web session.
    ~WsClientGuard();

    // A pause takes the session out of ws_media_viewers; a resume puts it
    // back and asks for a keyframe. Repeating either changes nothing.
    void set_media_paused(bool paused);
};

// Subtracts 1 unless the counter is already 0.
void decrement_to_zero(std::atomic<uint32_t>& counter);

}  // namespace vh::web_server
