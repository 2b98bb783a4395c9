// Virtual pad slots: which peer's pad drives which of the four virtual pads,
// and the rumble router that sends a game's rumble back to the pad's owner.

#include "host/host_engine.hpp"
#include "protocol/packet_kind.hpp"
#include "protocol/rumble_message.hpp"

namespace vh::host {

inline constexpr uint8_t kUnplugRequest = 0xFF;

void HostEngine::neutral_and_unplug(const std::vector<uint8_t>& slot_numbers) {
    if (slot_numbers.empty()) return;
    virtual_pad_pool->with([&](const std::shared_ptr<virtual_pads::VirtualPadPool>& pool) {
        if (!pool) return;
        pool->with_slots([&](auto& pool_slots) {
            for (uint8_t k : slot_numbers)
                if (k < pool_slots.size()) virtual_pads::send_neutral_and_clear(pool_slots[k]);
        });
    });
}

void HostEngine::free_peer_slots(uint64_t peer_id, std::vector<uint8_t>* freed_out) {
    const auto freed = slots->with([&](VirtualSlotAllocator& s) { return s.remove_peer(peer_id); });
    neutral_and_unplug(freed);
    if (freed_out != nullptr) *freed_out = freed;
}

void HostEngine::unplug_all_virtual_pads() {
    slots->with([](VirtualSlotAllocator& s) { s.clear(); });
    neutral_and_unplug({0, 1, 2, 3});
    refresh_session_telemetry(true);
}

void HostEngine::apply_gamepad_input_for_peer(uint64_t peer_id,
                                              gamepads::UniversalGamepadState state) {
    if (!hosting->load()) return;
    const uint8_t pad = std::min<uint8_t>(state.slot, 3);

    // Unplugging is always allowed: it only ever takes a pad away.
    if (state.target_emulation == kUnplugRequest) {
        const auto emptied = slots->with([&](VirtualSlotAllocator& s) -> std::optional<uint8_t> {
            const auto k = s.find(peer_id, pad);
            if (k) s.slots[*k].reset();
            return k;
        });
        if (emptied) neutral_and_unplug({*emptied});
        refresh_session_telemetry(true);
        return;
    }

    if (!permissions_for_peer(peer_id).gamepad) {
        std::vector<uint8_t> freed;
        free_peer_slots(peer_id, &freed);
        if (!freed.empty()) refresh_session_telemetry(true);
        return;
    }

    bool changed = false;
    const uint8_t chosen = slots->with([&](VirtualSlotAllocator& s) -> uint8_t {
        const VirtualSlot owner{peer_id, pad, state.target_emulation};
        if (const auto k = s.find(peer_id, pad)) {
            changed = s.slots[*k]->emulation != state.target_emulation;
            s.slots[*k]->emulation = state.target_emulation;
            return *k;
        }
        changed = true;
        for (uint8_t k = 0; k < kVirtualSlotCount; ++k) {
            if (!s.slots[k]) {
                s.slots[k] = owner;
                return k;
            }
        }
        // All four taken: the slot of the pad's own number changes hands.
        s.slots[pad] = owner;
        return pad;
    });

    virtual_pad_pool->with([&](std::shared_ptr<virtual_pads::VirtualPadPool>& pool) {
        if (!pool) {
            auto connected = connect_pool(*rumble_event_tx);
            if (!connected) return;
            pool = *connected;
        }
        gamepads::UniversalGamepadState submitted = state;
        submitted.slot = chosen;
        (void)pool->submit_state(submitted);
    });
    if (changed) refresh_session_telemetry(true);
}

void route_rumble_event(RumbleRouterCells& cells, const virtual_pads::RumbleEvent& event) {
    std::optional<VirtualSlot> owner;
    if (event.slot < kVirtualSlotCount)
        owner =
            cells.slots->with([&](const VirtualSlotAllocator& s) { return s.slots[event.slot]; });

    if (owner) {
        const auto destination =
            cells.udp_peers->with([&](const auto& peers) -> std::optional<PeerAddress> {
                for (const auto& [address, peer] : peers)
                    if (peer.peer_id == owner->peer_id) return address;
                return std::nullopt;
            });
        const auto socket = cells.shared_socket->copy();
        if (destination && socket) {
            const std::string json =
                protocol::write_rumble_message({owner->pad_index, event.large, event.small});
            const auto packet = seal_with(
                *cells.cipher, *cells.control_seq,
                protocol::kind_value(protocol::PacketKind::Rumble),
                {reinterpret_cast<const uint8_t*>(json.data()), json.size()}, cells.stop.get());
            if (packet && socket->send_to(*packet, *destination)) return;
        }
    }

    WsTargetedRumble message;
    if (owner && owner->peer_id != 0) message.target_peer_id = owner->peer_id;
    message.pad_index = owner ? owner->pad_index : event.slot;
    message.large_motor = event.large;
    message.small_motor = event.small;
    cells.rumble_tx.send(message);
}

void run_rumble_router(RumbleRouterCells cells, Receiver<virtual_pads::RumbleEvent> events) {
    for (;;) {
        auto next = events.recv();
        if (!next) return;  // every sender is gone
        route_rumble_event(cells, *next);
    }
}

}  // namespace vh::host
