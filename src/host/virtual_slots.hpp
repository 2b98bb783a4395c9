#pragma once
// The owner table of the host's four virtual pad slots: slot k is virtual pad
// k of the pad pool. A peer may own several slots, one per pad of its own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vh::host {

struct VirtualSlot {
    uint64_t peer_id = 0;
    uint8_t pad_index = 0;  // the owner's pad number, 0..3
    uint8_t emulation = 0;  // 0 Xbox 360, 1 DualShock 4
    bool operator==(const VirtualSlot&) const = default;
};

inline constexpr uint8_t kVirtualSlotCount = 4;

struct VirtualSlotAllocator {
    std::array<std::optional<VirtualSlot>, kVirtualSlotCount> slots;

    // Empties every slot the peer owns; the freed numbers, ascending.
    std::vector<uint8_t> remove_peer(uint64_t peer_id);
    // The slot numbers the peer owns, ascending.
    std::vector<uint8_t> slots_for_peer(uint64_t peer_id) const;
    // The slot that serves (peer, pad), if any.
    std::optional<uint8_t> find(uint64_t peer_id, uint8_t pad_index) const;
    bool owned_by_other_than_host() const;
    void clear() { slots = {}; }
};

// "P1: Xbox 360", "P3: DualShock 4", ... for the occupied slots in slot order.
std::vector<std::string> pad_slot_labels(const VirtualSlotAllocator& slots);

}  // namespace vh::host
