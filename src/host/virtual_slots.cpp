#include "host/virtual_slots.hpp"

namespace vh::host {

std::vector<uint8_t> VirtualSlotAllocator::remove_peer(uint64_t peer_id) {
    std::vector<uint8_t> freed;
    for (uint8_t k = 0; k < kVirtualSlotCount; ++k) {
        if (slots[k] && slots[k]->peer_id == peer_id) {
            slots[k].reset();
            freed.push_back(k);
        }
    }
    return freed;
}

std::vector<uint8_t> VirtualSlotAllocator::slots_for_peer(uint64_t peer_id) const {
    std::vector<uint8_t> owned;
    for (uint8_t k = 0; k < kVirtualSlotCount; ++k)
        if (slots[k] && slots[k]->peer_id == peer_id) owned.push_back(k);
    return owned;
}

std::optional<uint8_t> VirtualSlotAllocator::find(uint64_t peer_id, uint8_t pad_index) const {
    for (uint8_t k = 0; k < kVirtualSlotCount; ++k)
        if (slots[k] && slots[k]->peer_id == peer_id && slots[k]->pad_index == pad_index) return k;
    return std::nullopt;
}

bool VirtualSlotAllocator::owned_by_other_than_host() const {
    for (const auto& s : slots)
        if (s && s->peer_id != 0) return true;
    return false;
}

std::vector<std::string> pad_slot_labels(const VirtualSlotAllocator& table) {
    std::vector<std::string> labels;
    for (uint8_t k = 0; k < kVirtualSlotCount; ++k) {
        const auto& s = table.slots[k];
        if (!s) continue;
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
        // "literal" + std::string&&.
        std::string label = "P";
        label += std::to_string(k + 1);
        label += ": ";
        label += s->emulation == 1 ? "DualShock 4" : "Xbox 360";
        labels.push_back(std::move(label));
    }
    return labels;
}

}  // namespace vh::host
