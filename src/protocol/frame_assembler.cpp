#include "protocol/frame_assembler.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "protocol/byte_order.hpp"

namespace vh::protocol {
namespace {

constexpr std::uint32_t saturating_add_one(std::uint32_t v) {
    return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

// Room reserved up front for a new frame's fragments: enough for typical
// frames to arrive without regrowing, yet small enough that a forged count
// in a tiny packet cannot make the receiver reserve much.
constexpr std::size_t kArenaReserveFragments = 128;

template <class Slots>
auto find_slot(Slots& slots, std::uint16_t index) {
    return std::lower_bound(slots.begin(), slots.end(), index,
                            [](const auto& slot, std::uint16_t i) { return slot.index < i; });
}

template <class Groups>
auto find_group(Groups& groups, std::uint16_t first) {
    return std::lower_bound(groups.begin(), groups.end(), first,
                            [](const auto& group, std::uint16_t f) { return group.first < f; });
}

template <class Slots>
bool has_fragment(const Slots& slots, std::uint16_t index) {
    // Fragments mostly arrive in order, so the newest slot answers most checks.
    if (!slots.empty() && slots.back().index == index) return true;
    auto it = find_slot(slots, index);
    return it != slots.end() && it->index == index;
}

}  // namespace

std::optional<EncodedVideoFrame> FrameAssembler::pop_ready() {
    if (ready_.empty()) return std::nullopt;
    EncodedVideoFrame frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

void FrameAssembler::evict_old_partials(std::uint32_t frame_id, TimePoint now) {
    if (partials_.size() > kPartialEvictionThreshold) {
        const std::uint32_t below = frame_id >= 8 ? frame_id - 8 : 0;
        for (auto it = partials_.begin(); it != partials_.end() && it->first < below;) {
            const PartialFrame& p = it->second;
            if (p.is_keyframe && now - p.first_seen < kKeyframeWait) {
                ++it;
                continue;
            }
            ++dropped_frames_;
            it = partials_.erase(it);
        }
    }
    if (partials_.size() >= kMaxOpenPartials && partials_.find(frame_id) == partials_.end()) {
        ++dropped_frames_;
        partials_.erase(partials_.begin());
    }
}

FrameAssembler::PartialFrame& FrameAssembler::open_partial(std::uint32_t frame_id,
                                                           std::uint64_t timestamp_us,
                                                           const FragmentFrameFields& fields,
                                                           TimePoint now) {
    auto it = partials_.find(frame_id);
    if (it != partials_.end()) return it->second;
    if (spare_) {
        spare_.key() = frame_id;
        it = partials_.insert(std::move(spare_)).position;
    } else {
        it = partials_.try_emplace(frame_id).first;
    }
    PartialFrame& p = it->second;
    p.first_seen = now;
    p.last_nack.reset();
    p.timestamp_us = timestamp_us;
    p.width = fields.width;
    p.height = fields.height;
    p.count = fields.count;
    p.highest_index = 0;
    p.is_keyframe = (fields.flags & 1) != 0;
    p.codec = fields.codec;
    p.nack_count = 0;
    p.stored_bytes = 0;
    p.fragments.clear();
    p.parity_groups.clear();
    p.parity_arena.clear();
    p.recheck.clear();
    p.arena.clear();
    p.arena.reserve(std::min<std::size_t>(fields.count, kArenaReserveFragments) * kMaxFragmentData);
    return p;
}

void FrameAssembler::recycle(PartialMap::iterator it) {
    spare_ = partials_.extract(it);
    // Keep the buffers of ordinary frames for the next one, not those of an
    // outsized frame a peer could use to pin memory.
    constexpr std::size_t kKeepBytes = 4u << 20;
    PartialFrame& p = spare_.mapped();
    if (p.arena.capacity() > kKeepBytes) p.arena = {};
    if (p.parity_arena.capacity() > kKeepBytes) p.parity_arena = {};
    if (p.fragments.capacity() * sizeof(FragmentSlot) > kKeepBytes) p.fragments = {};
    if (p.parity_groups.capacity() * sizeof(ParityGroup) > kKeepBytes) p.parity_groups = {};
}

std::optional<EncodedVideoFrame> FrameAssembler::push_packet(std::uint8_t kind,
                                                             std::uint64_t timestamp_us,
                                                             std::span<const std::uint8_t> payload,
                                                             TimePoint now) {
    // No datagram to a viewer is larger than its receive buffer. Holding every
    // payload to that keeps a partial's arena, even with every fragment and
    // group repeated and repaired, far below the 4 GiB its 32-bit offsets span.
    if (payload.size() < kDataFragmentHeaderSize || payload.size() > kMaxFragmentPayload)
        return pop_ready();
    const FragmentFrameFields fields = read_frame_fields(payload.data());
    const std::uint32_t frame_id = fields.frame_id;
    if (kind == 1 && !rebuilt_recently_.empty())
        take_back_repair(frame_id, load_u16(payload.data() + 12));
    if (last_delivered_ != 0 && frame_id <= last_delivered_) return pop_ready();
    // A held-back frame is finished, but it is not yet below last_delivered:
    // its parity, which always follows the data, would otherwise reopen it as
    // a new partial that then asks for every fragment again by NACK, is
    // "repaired" a second time and ends up counted as dropped.
    if (reorder_.contains(frame_id)) return pop_ready();
    if (fields.count == 0) return pop_ready();

    evict_old_partials(frame_id, now);
    PartialFrame& partial = open_partial(frame_id, timestamp_us, fields, now);

    std::optional<std::uint16_t> new_index;
    std::optional<std::uint16_t> new_group;
    if (kind == 1) {
        const std::uint16_t index = load_u16(payload.data() + 12);
        if (index < fields.count) partial.highest_index = std::max(partial.highest_index, index);
        // The partial's own count bounds the stored indices too: a fragment
        // claiming a larger count must not make an incomplete frame look complete.
        if (index < fields.count && index < partial.count) {
            auto it = find_slot(partial.fragments, index);
            if (it == partial.fragments.end() || it->index != index) {
                const auto bytes = payload.subspan(kDataFragmentHeaderSize);
                const FragmentSlot slot{index, static_cast<std::uint32_t>(partial.arena.size()),
                                        static_cast<std::uint32_t>(bytes.size())};
                partial.arena.insert(partial.arena.end(), bytes.begin(), bytes.end());
                partial.stored_bytes += bytes.size();
                partial.fragments.insert(it, slot);
                new_index = index;
            }
        }
    } else if (kind == 2) {
        if (payload.size() < kParityFragmentHeaderSize) return pop_ready();
        const std::uint8_t* p = payload.data();
        const std::uint16_t first = load_u16(p + 12);
        const std::uint8_t members = p[14];
        const std::uint16_t xor_length = load_u16(p + 16);
        const std::uint32_t last_member = std::min<std::uint32_t>(
            std::uint32_t(first) + std::max<std::uint8_t>(members, 1) - 1, 65535);
        const std::uint16_t known =
            static_cast<std::uint16_t>(std::min<std::uint32_t>(fields.count - 1u, last_member));
        partial.highest_index = std::max(partial.highest_index, known);
        auto it = find_group(partial.parity_groups, first);
        if (it == partial.parity_groups.end() || it->first != first) {
            const auto bytes = payload.subspan(kParityFragmentHeaderSize);
            const ParityGroup group{first, members, xor_length,
                                    static_cast<std::uint32_t>(partial.parity_arena.size()),
                                    static_cast<std::uint32_t>(bytes.size())};
            partial.parity_arena.insert(partial.parity_arena.end(), bytes.begin(), bytes.end());
            partial.parity_groups.insert(it, group);
            new_group = first;
        }
    } else {
        return pop_ready();
    }

    repair(frame_id, partial, new_index, new_group);

    if (partial.fragments.size() != partial.count) return pop_ready();
    EncodedVideoFrame frame = finish(partials_.find(frame_id), frame_id);
    deliver_or_hold(std::move(frame), now);
    return pop_ready();
}

void FrameAssembler::take_back_repair(std::uint32_t frame_id, std::uint16_t index) {
    for (auto it = rebuilt_recently_.begin(); it != rebuilt_recently_.end(); ++it) {
        if (it->frame_id != frame_id || it->index != index) continue;
        rebuilt_recently_.erase(it);
        --repaired_fragments_;
        return;
    }
}

void FrameAssembler::repair(std::uint32_t frame_id, PartialFrame& partial,
                            std::optional<std::uint16_t> new_index,
                            std::optional<std::uint16_t> new_group) {
    // Only groups whose state changed can have become repairable: the group
    // that just arrived, groups holding the fragment that just arrived, and
    // groups holding fragments the previous pass rebuilt. Checking those alone
    // keeps a call's cost independent of the frame's size.
    auto& groups = partial.parity_groups;
    candidate_groups_.clear();
    const auto add_groups_holding = [&](std::uint16_t index) {
        // Members are at most 255, so only groups starting within 254 below
        // the index can hold it.
        const std::uint16_t lowest = index >= 254 ? index - 254 : 0;
        for (auto it = find_group(groups, lowest); it != groups.end() && it->first <= index; ++it) {
            if (std::uint32_t(it->first) + it->members > index)
                candidate_groups_.push_back(std::size_t(it - groups.begin()));
        }
    };
    if (new_index) add_groups_holding(*new_index);
    for (std::uint16_t index : partial.recheck) add_groups_holding(index);
    partial.recheck.clear();
    if (new_group) {
        auto it = find_group(groups, *new_group);
        candidate_groups_.push_back(std::size_t(it - groups.begin()));
    }
    if (candidate_groups_.empty()) return;
    std::sort(candidate_groups_.begin(), candidate_groups_.end());
    candidate_groups_.erase(std::unique(candidate_groups_.begin(), candidate_groups_.end()),
                            candidate_groups_.end());

    rebuilt_.clear();
    for (std::size_t g : candidate_groups_) {
        const ParityGroup group = groups[g];
        // A group reaching past the frame's count is malformed: its missing
        // "member" could never be a real fragment of this frame.
        if (group.members == 0 || std::uint32_t(group.first) + group.members > partial.count)
            continue;
        std::uint32_t missing = 0;
        std::uint16_t missing_index = 0;
        for (std::uint32_t i = group.first; i < std::uint32_t(group.first) + group.members; ++i) {
            if (!has_fragment(partial.fragments, static_cast<std::uint16_t>(i))) {
                missing_index = static_cast<std::uint16_t>(i);
                if (++missing > 1) break;
            }
        }
        if (missing != 1) continue;

        // parity XOR every other member, each up to the shorter length.
        const std::size_t offset = partial.arena.size();
        partial.arena.resize(offset + group.length);
        if (group.length != 0)
            std::memcpy(partial.arena.data() + offset, partial.parity_arena.data() + group.offset,
                        group.length);
        std::uint16_t length = group.xor_length;
        for (std::uint32_t i = group.first; i < std::uint32_t(group.first) + group.members; ++i) {
            if (i == missing_index) continue;
            const FragmentSlot& member =
                *find_slot(partial.fragments, static_cast<std::uint16_t>(i));
            std::uint8_t* out = partial.arena.data() + offset;
            const std::uint8_t* in = partial.arena.data() + member.offset;
            const std::size_t n = std::min<std::size_t>(group.length, member.length);
            for (std::size_t b = 0; b < n; ++b) out[b] ^= in[b];
            length ^= static_cast<std::uint16_t>(member.length);
        }
        const std::uint32_t kept = std::min<std::uint32_t>(group.length, length);
        partial.arena.resize(offset + kept);
        rebuilt_.push_back(FragmentSlot{missing_index, static_cast<std::uint32_t>(offset), kept});
    }

    // Stored after the pass, so one rebuild never feeds another in the same call.
    for (const FragmentSlot& slot : rebuilt_) {
        auto it = find_slot(partial.fragments, slot.index);
        if (it != partial.fragments.end() && it->index == slot.index) continue;
        partial.fragments.insert(it, slot);
        partial.stored_bytes += slot.length;
        partial.recheck.push_back(slot.index);
        ++repaired_fragments_;
        rebuilt_recently_.push_back({frame_id, slot.index});
        if (rebuilt_recently_.size() > kRememberedRepairs) rebuilt_recently_.pop_front();
    }
}

EncodedVideoFrame FrameAssembler::finish(PartialMap::iterator it, std::uint32_t frame_id) {
    PartialFrame& p = it->second;
    EncodedVideoFrame frame;
    frame.timestamp_us = p.timestamp_us;
    frame.frame_id = frame_id;
    frame.width = p.width;
    frame.height = p.height;
    frame.is_keyframe = p.is_keyframe;
    frame.codec = p.codec;

    bool in_place = p.stored_bytes == p.arena.size();
    std::uint64_t expected = 0;
    for (std::size_t i = 0; in_place && i < p.fragments.size(); ++i) {
        in_place = p.fragments[i].offset == expected;
        expected += p.fragments[i].length;
    }
    if (in_place) {
        frame.data = std::move(p.arena);
    } else {
        frame.data.reserve(p.stored_bytes);
        for (const FragmentSlot& slot : p.fragments) {
            const std::uint8_t* bytes = p.arena.data() + slot.offset;
            frame.data.insert(frame.data.end(), bytes, bytes + slot.length);
        }
    }
    recycle(it);
    return frame;
}

void FrameAssembler::deliver(EncodedVideoFrame frame) {
    last_delivered_ = frame.frame_id;
    const auto end = partials_.upper_bound(last_delivered_);
    dropped_frames_ += static_cast<std::uint64_t>(std::distance(partials_.begin(), end));
    partials_.erase(partials_.begin(), end);
    ready_.push_back(std::move(frame));
}

void FrameAssembler::deliver_or_hold(EncodedVideoFrame frame, TimePoint now) {
    const std::uint32_t id = frame.frame_id;
    if (frame.is_keyframe) {
        gap_detected_ = false;
        reorder_.erase(reorder_.begin(), reorder_.upper_bound(id));
    } else {
        for (auto it = partials_.begin(); it != partials_.end() && it->first < id; ++it) {
            if (it->second.is_keyframe && now - it->second.first_seen < kKeyframeWait) {
                reorder_.try_emplace(id, std::move(frame));
                while (reorder_.size() > kMaxHeldBack) reorder_.erase(reorder_.begin());
                return;
            }
        }
    }
    if (last_delivered_ != 0 && id > saturating_add_one(last_delivered_)) gap_detected_ = true;
    deliver(std::move(frame));

    for (auto it = reorder_.upper_bound(last_delivered_); it != reorder_.end();
         it = reorder_.upper_bound(last_delivered_)) {
        EncodedVideoFrame held = std::move(it->second);
        reorder_.erase(it);
        if (!held.is_keyframe && held.frame_id > saturating_add_one(last_delivered_))
            gap_detected_ = true;
        deliver(std::move(held));
    }
}

std::vector<NackRequest> FrameAssembler::collect_nack_requests(TimePoint now) {
    std::size_t stale = 0;
    for (auto it = partials_.begin(); it != partials_.end();) {
        if (it->second.is_keyframe && now - it->second.first_seen >= kKeyframeWait) {
            it = partials_.erase(it);
            ++stale;
        } else {
            ++it;
        }
    }
    if (stale > 0) {
        dropped_frames_ += stale;
        const bool keyframe_left = std::any_of(partials_.begin(), partials_.end(),
                                               [](const auto& e) { return e.second.is_keyframe; });
        if (!reorder_.empty() && !keyframe_left) {
            gap_detected_ = true;
            for (auto& [id, frame] : reorder_) {
                if (id > last_delivered_) {
                    last_delivered_ = id;
                    ready_.push_back(std::move(frame));
                }
            }
            reorder_.clear();
        }
    }

    std::vector<NackRequest> requests;
    for (auto& [frame_id, p] : partials_) {
        if (!(p.is_keyframe || p.count > 5)) continue;
        if (p.nack_count >= kMaxNacksPerFrame) continue;
        if (p.last_nack && now - *p.last_nack < kNackSpacing) continue;
        const bool old = now - p.first_seen >= kNackOldAge;

        std::vector<std::uint16_t> listed;
        auto slot = p.fragments.begin();
        for (std::uint32_t j = 0; j < p.count; ++j) {
            const std::uint32_t j_plus_two = std::min<std::uint32_t>(j + 2, 65535);
            // Below the highest index minus one nothing else can be listed
            // for a young frame.
            if (!old && p.highest_index < j_plus_two) break;
            while (slot != p.fragments.end() && slot->index < j) ++slot;
            if (slot != p.fragments.end() && slot->index == j) continue;
            listed.push_back(static_cast<std::uint16_t>(j));
            if (listed.size() > kMaxNackIndices) break;
        }
        if (listed.empty() || listed.size() > kMaxNackIndices) continue;
        if (p.nack_count < 255) ++p.nack_count;
        p.last_nack = now;
        requests.push_back(NackRequest{frame_id, std::move(listed)});
    }
    return requests;
}

std::vector<std::uint8_t> encode_nack_payload(const NackRequest& request) {
    std::vector<std::uint8_t> out(6 + 2 * request.indices.size());
    store_u32(out.data(), request.frame_id);
    store_u16(out.data() + 4, static_cast<std::uint16_t>(request.indices.size()));
    for (std::size_t i = 0; i < request.indices.size(); ++i)
        store_u16(out.data() + 6 + 2 * i, request.indices[i]);
    return out;
}

std::optional<NackRequest> read_nack_payload(std::span<const std::uint8_t> payload) {
    if (payload.size() < 6) return std::nullopt;
    const std::uint16_t n = load_u16(payload.data() + 4);
    if (n < 1 || n > FrameAssembler::kMaxNackIndices || payload.size() < 6u + 2u * n)
        return std::nullopt;
    NackRequest request;
    request.frame_id = load_u32(payload.data());
    request.indices.resize(n);
    for (std::size_t i = 0; i < n; ++i) request.indices[i] = load_u16(payload.data() + 6 + 2 * i);
    return request;
}

}  // namespace vh::protocol
