// Who is connected, as the status snapshot shows it: one entry per peer with
// its paths, round-trip time, pads and rights.

#include <algorithm>
#include <set>

#include "host/host_engine.hpp"

namespace vh::host {

// Copies each shared store in turn before touching telemetry, so the snapshot is held only for the
// final assignments; the copies may date from slightly different moments. With refresh_pads false
// the pad labels stay as they were, though each peer's pad_slots are still renewed.
void HostEngine::refresh_session_telemetry(bool refresh_pads) {
    const VirtualSlotAllocator slot_copy = slots->copy();
    const std::vector<std::string> labels = pad_slot_labels(slot_copy);
    const auto web = ws_peer_rtt->copy();
    struct UdpPath {
        std::string transport;
        uint64_t peer_id;
        float rtt_ms;
    };
    // The count is one per address, while the list below has one entry per peer: a viewer on two
    // addresses adds 2 to udp_clients but one entry to active_peers.
    const auto [udp, udp_count] = udp_peers->with([](const auto& peers) {
        std::vector<UdpPath> paths;
        for (const auto& [address, p] : peers) paths.push_back({p.transport, p.peer_id, p.rtt_ms});
        return std::pair{paths, peers.size()};
    });
    const auto stored = peer_permissions->copy();
    const PeerPermissions defaults = config->with([](const HostConfig& c) {
        return PeerPermissions{c.allow_guest_gamepad, c.allow_guest_keyboard, c.allow_guest_mouse};
    });

    const auto entry = [&](uint64_t id, std::string transport, float rtt) {
        const auto it = stored.find(id);
        // A stored record replaces the defaults whole; the two are not mixed right by right.
        const PeerPermissions r = it == stored.end() ? defaults : it->second;
        return SessionPeerInfo{
            id,        std::move(transport), rtt,    slot_copy.slots_for_peer(id),
            r.gamepad, r.keyboard,           r.mouse};
    };
    std::vector<SessionPeerInfo> list;
    for (const auto& [id, rtt] : web) list.push_back(entry(id, "WS", rtt));
    for (const UdpPath& path : udp) {
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const auto& p) { return p.peer_id == path.peer_id; });
        if (it == list.end()) {
            list.push_back(entry(path.peer_id, path.transport, path.rtt_ms));
            continue;
        }
        // Only a web peer's entry gains the "WS+" label; a viewer reached from
        // two UDP addresses is still a UDP viewer and keeps its first path.
        if (it->transport != "WS") continue;
        it->transport = "WS+" + path.transport;
        // A UDP time of 0 leaves the web figure alone: web 40 with UDP 0 stays 40, with UDP 12 it
        // becomes 12.
        if (path.rtt_ms > 0) it->rtt_ms = path.rtt_ms;
    }
    std::set<uint64_t> owners;
    for (const auto& s : slot_copy.slots)
        if (s && s->peer_id != 0) owners.insert(s->peer_id);
    // A pad owner found on neither path still gets an entry, so its pads show up under a peer; its
    // round-trip time is given as 0.
    for (uint64_t id : owners) {
        const bool listed =
            std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.peer_id == id; });
        if (!listed) list.push_back(entry(id, "WS", 0.0f));
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.peer_id < b.peer_id; });

    const uint64_t web_sessions = ws_clients->load();
    telemetry->with([&](HostTelemetry& t) {
        if (refresh_pads) {
            t.active_virtual_pads = labels;
            t.active_virtual_pad_slots = labels;
        }
        t.active_peers = std::move(list);
        t.udp_clients = udp_count;
        t.ws_clients = web_sessions;
    });
}

}  // namespace vh::host
