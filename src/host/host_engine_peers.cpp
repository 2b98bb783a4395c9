// Peers and their rights: registration of UDP peers, round-trip times, the
// global and single-peer rights changes, clipboard text and live settings
// from peers, a peer's departure, the kick.

#include <algorithm>
#include <cmath>

#include "host/host_engine.hpp"
#include "host/input_host.hpp"
#include "protocol/packet_kind.hpp"

namespace vh::host {

namespace {

bool same_ip(const PeerAddress& a, const PeerAddress& b) {
    return a.v6 == b.v6 && a.ip == b.ip;
}

// How a registration treats the table: an accepted hello is held to the caps
// and restarts the peer's replay window; staging a peer directly is not.
struct Registration {
    bool capped;
};

// The id of the peer at `source`, joined to `bind_to`, entered when new and
// the caps allow; none when they do not.
std::optional<uint64_t> register_peer(HostEngine& e, const PeerAddress& source,
                                      std::optional<uint64_t> bind_to, Registration how) {
    const auto now = e.clock();
    bool refresh = false;
    const std::optional<uint64_t> id =
        e.udp_peers->with([&](auto& peers) -> std::optional<uint64_t> {
            const auto it = peers.find(source);
            if (it != peers.end()) {
                UdpPeerState& peer = it->second;
                peer.last_seen = now;
                if (how.capped) peer.replay.reset();
                if (bind_to && *bind_to != peer.peer_id) {
                    peer.peer_id = *bind_to;
                    refresh = true;
                }
                return peer.peer_id;
            }
            if (how.capped) {
                if (peers.size() >= kMaxUdpPeers) return std::nullopt;
                const auto from_ip =
                    std::count_if(peers.begin(), peers.end(),
                                  [&](const auto& entry) { return same_ip(entry.first, source); });
                if (static_cast<std::size_t>(from_ip) >= kMaxUdpPeersPerAddress)
                    return std::nullopt;
            }
            const uint64_t fresh = bind_to ? *bind_to : e.take_peer_id();
            peers.emplace(source, UdpPeerState{udp_transport_label(source), now, fresh, 0.0f, {}});
            refresh = true;
            return fresh;
        });
    if (refresh) e.refresh_session_telemetry(false);
    return id;
}

}  // namespace

uint64_t HostEngine::touch_udp_peer_with_id(const PeerAddress& source,
                                            std::optional<uint64_t> bind_to) {
    return *register_peer(*this, source, bind_to, Registration{false});
}

std::optional<uint64_t> HostEngine::admit_udp_peer(const PeerAddress& source,
                                                   std::optional<uint64_t> bind_to) {
    const std::optional<uint64_t> id = register_peer(*this, source, bind_to, Registration{true});
    if (!id) return id;
    // The receive loop checked the block before it read the hello, and a kick
    // may have come since. A kick blocks the addresses and marks the web
    // session before it drops the peer's entries, and this check follows the
    // entry: an entry made after the kick's drop is seen here and undone.
    if (!address_blocked(source) && !web_session_kicked(*id)) return id;
    udp_peers->with([&](auto& peers) {
        const auto it = peers.find(source);
        if (it != peers.end() && it->second.peer_id == *id) peers.erase(it);
    });
    refresh_session_telemetry(false);
    return std::nullopt;
}

UdpPacketCheck HostEngine::check_udp_packet(const PeerAddress& source, uint32_t seq) {
    const auto now = clock();
    return udp_peers->with([&](auto& peers) {
        const auto it = peers.find(source);
        if (it == peers.end()) return UdpPacketCheck{};
        if (!it->second.replay.accept(seq))
            return UdpPacketCheck{UdpPacketSource::replayed, it->second.peer_id};
        it->second.last_seen = now;
        return UdpPacketCheck{UdpPacketSource::peer, it->second.peer_id};
    });
}

bool HostEngine::check_remote_pin(const PinSource& source, std::string_view host_pin,
                                  std::string_view offered) {
    if (host_pin.empty()) return true;
    const auto now = clock();
    return pin_throttle->with(
        [&](PinThrottle& t) { return t.admit(source, host_pin, offered, now); });
}

void HostEngine::update_ws_peer_rtt(uint64_t peer_id, float rtt_ms) {
    if (!std::isfinite(rtt_ms)) return;
    const float clamped = std::clamp(rtt_ms, 0.0f, kMaxRttMs);
    ws_peer_rtt->with([&](auto& map) {
        const auto it = map.find(peer_id);
        if (it != map.end()) it->second = clamped;
    });
}

// Lets go of what the peer holds under the rights it lost, and of its pads
// when the gamepad right went.
void HostEngine::withdraw_rights(uint64_t peer_id, const PeerPermissions& rights) {
    if (!rights.keyboard || !rights.mouse)
        input_host::release_peer_held_inputs(peer_id, !rights.mouse, !rights.keyboard);
    if (!rights.gamepad) free_peer_slots(peer_id);
}

void HostEngine::set_global_permissions(PeerPermissions rights,
                                        std::optional<bool> exclusive_host_input,
                                        std::optional<bool> allow_clipboard_sync) {
    config->with([&](HostConfig& c) {
        c.allow_guest_gamepad = rights.gamepad;
        c.allow_guest_keyboard = rights.keyboard;
        c.allow_guest_mouse = rights.mouse;
        if (exclusive_host_input) c.exclusive_host_input = *exclusive_host_input;
        if (allow_clipboard_sync) c.allow_clipboard_sync = *allow_clipboard_sync;
    });
    const std::vector<uint64_t> ids = peer_permissions->with([&](auto& map) {
        std::vector<uint64_t> collected;
        for (auto& [id, stored] : map) {
            stored = rights;
            collected.push_back(id);
        }
        return collected;
    });
    for (uint64_t id : ids) withdraw_rights(id, rights);
    peer_control_tx.send(
        PeerControlPermissions{std::nullopt, rights.gamepad, rights.keyboard, rights.mouse});
    push_udp_permissions(std::nullopt, rights);
    refresh_session_telemetry(true);
}

void HostEngine::set_peer_permissions(uint64_t peer_id, PeerPermissions rights) {
    peer_permissions->with([&](auto& map) { map[peer_id] = rights; });
    withdraw_rights(peer_id, rights);
    peer_control_tx.send(
        PeerControlPermissions{peer_id, rights.gamepad, rights.keyboard, rights.mouse});
    push_udp_permissions(peer_id, rights);
    refresh_session_telemetry(true);
}

void HostEngine::push_udp_permissions(std::optional<uint64_t> target_peer_id,
                                      PeerPermissions rights) {
    const auto socket = shared_socket->copy();
    if (!socket) return;
    const std::vector<PeerAddress> destinations = udp_peers->with([&](const auto& peers) {
        std::vector<PeerAddress> out;
        for (const auto& [address, peer] : peers)
            if (!target_peer_id || peer.peer_id == *target_peer_id) out.push_back(address);
        return out;
    });
    if (destinations.empty()) return;
    const uint8_t payload[3] = {uint8_t(rights.gamepad), uint8_t(rights.keyboard),
                                uint8_t(rights.mouse)};
    const auto packet = seal_packet(protocol::kind_value(protocol::PacketKind::Rights), payload);
    if (!packet) return;
    for (const auto& to : destinations) (void)socket->send_to(*packet, to);
}

void HostEngine::apply_remote_clipboard(uint64_t peer_id, std::string_view text) {
    if (!hosting->load()) return;
    if (!config->with([](const HostConfig& c) { return c.allow_clipboard_sync; })) return;
    if (!permissions_for_peer(peer_id).keyboard) return;
    const bool written = clipboard->with([&](ClipboardWatcher& w) { return w.write_text(text); });
    if (written) peer_control_tx.send(PeerControlClipboard{std::string(text), peer_id});
}

void HostEngine::apply_live_config(const protocol::LiveConfigUpdate& update) {
    if (update.request_keyframe) keyframe_requested->store(true);
    live_config_tx.with([&](auto& sender) {
        if (sender) (void)sender->try_send(update);
    });
}

void HostEngine::on_peer_disconnected(uint64_t peer_id) {
    input_host::release_peer_held_inputs(peer_id, true, true);
    peer_permissions->with([&](auto& map) { map.erase(peer_id); });
    ws_peer_rtt->with([&](auto& map) { map.erase(peer_id); });
    udp_peers->with([&](auto& peers) {
        std::erase_if(peers, [&](const auto& entry) { return entry.second.peer_id == peer_id; });
    });
    std::vector<uint8_t> freed;
    free_peer_slots(peer_id, &freed);

    const bool nobody_ws = ws_clients->load() == 0;
    const bool nobody_udp = udp_peers->with([](const auto& peers) { return peers.empty(); });
    const bool nobody_rtt = ws_peer_rtt->with([](const auto& map) { return map.empty(); });
    const bool slots_owned =
        slots->with([](const VirtualSlotAllocator& s) { return s.owned_by_other_than_host(); });
    if (nobody_ws && nobody_udp && nobody_rtt && !slots_owned) {
        slots->with([](VirtualSlotAllocator& s) { s.clear(); });
        neutral_and_unplug({0, 1, 2, 3});
        telemetry->with([](HostTelemetry& t) {
            t.active_virtual_pads.clear();
            t.active_virtual_pad_slots.clear();
            t.active_peers.clear();
            t.udp_clients = 0;
            t.ws_clients = 0;
        });
        return;
    }
    refresh_session_telemetry(!freed.empty() || slots_owned);
}

uint64_t HostEngine::open_web_session() {
    return web_sessions->with([&](auto& open) {
        const uint64_t id = take_peer_id();
        open.emplace(id, false);
        return id;
    });
}

void HostEngine::close_web_session(uint64_t peer_id) {
    web_sessions->with([&](auto& open) { open.erase(peer_id); });
}

bool HostEngine::web_session_kicked(uint64_t peer_id) const {
    return web_sessions->with([&](const auto& open) {
        const auto it = open.find(peer_id);
        return it != open.end() && it->second;
    });
}

void HostEngine::kick_peer(uint64_t peer_id) {
    if (peer_id == 0) return;
    // First, so that a session that misses the broadcast's message, and a
    // hello joining the peer that is still on its way, find the kick.
    web_sessions->with([&](auto& open) {
        const auto it = open.find(peer_id);
        if (it != open.end()) it->second = true;
    });
    const std::vector<PeerAddress> addresses = udp_peers->with([&](const auto& peers) {
        std::vector<PeerAddress> out;
        for (const auto& [address, peer] : peers)
            if (peer.peer_id == peer_id) out.push_back(address);
        return out;
    });
    if (!addresses.empty()) {
        const auto expiry = clock() + kKickBlock;
        blocked_addrs->with([&](auto& map) {
            for (const auto& a : addresses) map[a] = expiry;
        });
    }
    peer_control_tx.send(PeerControlKick{peer_id});
    on_peer_disconnected(peer_id);
}

}  // namespace vh::host
