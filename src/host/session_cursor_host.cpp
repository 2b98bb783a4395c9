#include "host/session_cursor_host.hpp"

#include "protocol/packet_kind.hpp"
#include "util/thread.hpp"

namespace vh::host {
namespace {

using namespace std::chrono_literals;
using protocol::kind_value;
using protocol::PacketKind;

std::vector<PeerAddress> all_peers(const CursorHostCells& c) {
    return c.udp_peers->with([](const auto& peers) {
        std::vector<PeerAddress> out;
        for (const auto& [address, peer] : peers) out.push_back(address);
        return out;
    });
}

void send_to_all(CursorHostCells& c, uint8_t kind, std::span<const uint8_t> payload,
                 const std::vector<PeerAddress>& to) {
    if (!c.socket || to.empty()) return;
    const auto packet = seal_with(c.cipher, *c.control_seq, kind, payload, c.stop.get());
    if (!packet) return;
    for (const auto& address : to) (void)c.socket->send_to(*packet, address);
}

// UDP peers holding the keyboard right: their stored rights, else the
// guest default.
std::vector<PeerAddress> keyboard_peers(const CursorHostCells& c) {
    const bool guest_default =
        c.config->with([](const HostConfig& h) { return h.allow_guest_keyboard; });
    const auto rights = c.peer_permissions->copy();
    return c.udp_peers->with([&](const auto& peers) {
        std::vector<PeerAddress> out;
        for (const auto& [address, peer] : peers) {
            const auto it = rights.find(peer.peer_id);
            if (it == rights.end() ? guest_default : it->second.keyboard) out.push_back(address);
        }
        return out;
    });
}

}  // namespace

CursorHostCells cursor_host_cells(HostEngine& e, std::shared_ptr<platform::UdpSocket> socket,
                                  const protocol::SessionCipher& cipher) {
    return CursorHostCells{e.stop,        e.current_cursor,  e.ws_clients,
                           e.cursor_tx,   e.udp_peers,       e.config,
                           e.clipboard,   e.peer_control_tx, e.peer_permissions,
                           e.control_seq, std::move(socket), cipher};
}

void run_cursor_host(CursorHostCells c, HostCursorTracker tracker) {
    auto last_clipboard_poll = std::chrono::steady_clock::now();
    while (!c.stop->load()) {
        if (CursorShapePtr shape = tracker.poll_change()) {
            c.current_cursor->set(shape);
            if (c.ws_clients->load() != 0) c.cursor_tx.send(shape);
            const auto peers = all_peers(c);
            if (!peers.empty()) {
                const auto bytes = shape->downscaled_to(kUdpCursorSide).to_udp_payload();
                send_to_all(c, kind_value(PacketKind::CursorShape), bytes, peers);
            }
        }
        const bool anyone = c.ws_clients->load() != 0 ||
                            c.udp_peers->with([](const auto& p) { return !p.empty(); });
        if (!anyone) {
            std::this_thread::sleep_for(80ms);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_clipboard_poll < kClipboardPollInterval ||
            !c.config->with([](const HostConfig& h) { return h.allow_clipboard_sync; })) {
            std::this_thread::sleep_for(16ms);
            continue;
        }
        last_clipboard_poll = now;
        c.clipboard->with([&](ClipboardWatcher& watcher) {
            const auto text = watcher.poll_change();
            if (!text) return;
            if (c.ws_clients->load() != 0) c.peer_control_tx.send(PeerControlClipboard{*text, 0});
            if (text->size() <= protocol::kHostClipboardMaxBytes) {
                send_to_all(c, kind_value(PacketKind::Clipboard),
                            {reinterpret_cast<const uint8_t*>(text->data()), text->size()},
                            keyboard_peers(c));
            }
        });
        std::this_thread::sleep_for(16ms);
    }
}

Result<std::thread> spawn_cursor_host(CursorHostCells cells) {
    return try_spawn_named_thread("vellharbor-cursor-host", [cells = std::move(cells)]() mutable {
        run_cursor_host(std::move(cells), HostCursorTracker());
    });
}

}  // namespace vh::host
