#pragma once
// The session thread "vellharbor-cursor-host": the host's cursor shape to
// every viewer when it changes, and new host clipboard text to the viewers
// that may receive it.

#include <memory>
#include <thread>

#include "host/cursor_read.hpp"
#include "host/host_engine.hpp"

namespace vh::host {

struct CursorHostCells {
    SharedAtomic<bool> stop;
    Cell<CursorShapePtr> current_cursor;
    SharedAtomic<uint32_t> ws_clients;
    BroadcastSender<CursorShapePtr> cursor_tx;
    Cell<std::map<PeerAddress, UdpPeerState>> udp_peers;
    Cell<HostConfig> config;
    Cell<ClipboardWatcher> clipboard;
    BroadcastSender<WsPeerControl> peer_control_tx;
    Cell<std::map<uint64_t, PeerPermissions>> peer_permissions;
    std::shared_ptr<protocol::SequenceCounter> control_seq;
    std::shared_ptr<platform::UdpSocket> socket;  // null: no UDP sends
    protocol::SessionCipher cipher;
};
CursorHostCells cursor_host_cells(HostEngine& engine, std::shared_ptr<platform::UdpSocket> socket,
                                  const protocol::SessionCipher& cipher);

inline constexpr std::chrono::milliseconds kClipboardPollInterval{600};

// Runs until `stop` is set. `tracker` is the change detector of the host's cursor.
void run_cursor_host(CursorHostCells cells, HostCursorTracker tracker);
Result<std::thread> spawn_cursor_host(CursorHostCells cells);

}  // namespace vh::host
