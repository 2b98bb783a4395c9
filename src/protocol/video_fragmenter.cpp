#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/byte_order.hpp"
#include "protocol/video_frame.hpp"

namespace vh::protocol {
namespace {

void write_frame_fields(std::uint8_t* out, const EncodedVideoFrame& frame, std::uint16_t count) {
    store_u32(out, frame.frame_id);
    out[4] = frame.codec;
    out[5] = frame.is_keyframe ? 1 : 0;
    store_u16(out + 6, frame.width);
    store_u16(out + 8, frame.height);
    store_u16(out + 10, count);
}

}  // namespace

FragmentFrameFields read_frame_fields(const std::uint8_t* p) {
    FragmentFrameFields f;
    f.frame_id = load_u32(p);
    f.codec = p[4];
    f.flags = p[5];
    f.width = load_u16(p + 6);
    f.height = load_u16(p + 8);
    f.count = load_u16(p + 10);
    return f;
}

vh::Result<FragmentPlan> plan_fragments(const EncodedVideoFrame& frame, std::uint8_t group_size) {
    const std::size_t size = frame.data.size();
    if (size > kMaxFragmentedFrameBytes) return vh::fail(std::string(kErrFrameTooLarge));
    FragmentPlan plan;
    // A group size of 0 would never advance through the groups.
    plan.group = std::max<std::uint8_t>(group_size, 1);
    plan.count = size == 0 ? 1 : (size + kMaxFragmentData - 1) / kMaxFragmentData;
    plan.groups = (plan.count + plan.group - 1) / plan.group;
    return plan;
}

namespace {

std::size_t piece_length(const EncodedVideoFrame& frame, std::size_t index) {
    const std::size_t size = frame.data.size();
    return size == 0 ? 0 : std::min(kMaxFragmentData, size - index * kMaxFragmentData);
}

}  // namespace

std::size_t fragment_payload_size(const EncodedVideoFrame& frame, const FragmentPlan& plan,
                                  std::size_t packet) {
    if (packet < plan.count) return kDataFragmentHeaderSize + piece_length(frame, packet);
    // The longest member of the group: the first, as only the frame's last
    // fragment is short.
    const std::size_t first = (packet - plan.count) * plan.group;
    return kParityFragmentHeaderSize + piece_length(frame, first);
}

void write_fragment_payload(const EncodedVideoFrame& frame, const FragmentPlan& plan,
                            std::size_t packet, std::uint8_t* out) {
    const std::uint8_t* data = frame.data.data();
    const auto count = static_cast<std::uint16_t>(plan.count);
    write_frame_fields(out, frame, count);
    if (packet < plan.count) {
        const std::size_t len = piece_length(frame, packet);
        store_u16(out + 12, static_cast<std::uint16_t>(packet));
        out[14] = static_cast<std::uint8_t>(plan.group);
        out[15] = 0;
        if (len != 0)
            std::memcpy(out + kDataFragmentHeaderSize, data + packet * kMaxFragmentData, len);
        return;
    }
    const std::size_t first = (packet - plan.count) * plan.group;
    const std::size_t end = std::min(first + plan.group, plan.count);
    const std::size_t longest = piece_length(frame, first);
    std::uint16_t xor_length = 0;
    for (std::size_t i = first; i < end; ++i)
        xor_length ^= static_cast<std::uint16_t>(piece_length(frame, i));
    store_u16(out + 12, static_cast<std::uint16_t>(first));
    out[14] = static_cast<std::uint8_t>(end - first);
    out[15] = static_cast<std::uint8_t>(plan.group);
    store_u16(out + 16, xor_length);
    std::uint8_t* parity = out + kParityFragmentHeaderSize;
    // The first member is copied, the others folded in: one pass fewer than
    // clearing first.
    if (longest != 0) std::memcpy(parity, data + first * kMaxFragmentData, longest);
    for (std::size_t i = first + 1; i < end; ++i) {
        const std::size_t len = piece_length(frame, i);
        const std::uint8_t* piece = data + i * kMaxFragmentData;
        for (std::size_t b = 0; b < len; ++b) parity[b] ^= piece[b];
    }
}

vh::Result<std::vector<FragmentPacket>> fragment_video_frame(const EncodedVideoFrame& frame,
                                                             std::uint8_t group_size) {
    auto plan = plan_fragments(frame, group_size);
    if (!plan) return std::move(plan).take_error();
    std::vector<FragmentPacket> packets(plan->packets());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        packets[i].kind = plan->kind(i);
        packets[i].payload.resize(fragment_payload_size(frame, *plan, i));
        write_fragment_payload(frame, *plan, i, packets[i].payload.data());
    }
    return packets;
}

std::optional<DataFragmentView> read_data_fragment(std::span<const std::uint8_t> payload) {
    if (payload.size() < kDataFragmentHeaderSize) return std::nullopt;
    const std::uint8_t* p = payload.data();
    DataFragmentView view;
    view.frame = read_frame_fields(p);
    view.index = load_u16(p + 12);
    view.group_size = p[14];
    view.bytes = payload.subspan(kDataFragmentHeaderSize);
    return view;
}

std::optional<ParityFragmentView> read_parity_fragment(std::span<const std::uint8_t> payload) {
    if (payload.size() < kParityFragmentHeaderSize) return std::nullopt;
    const std::uint8_t* p = payload.data();
    ParityFragmentView view;
    view.frame = read_frame_fields(p);
    view.first = load_u16(p + 12);
    view.members = p[14];
    view.group_size = p[15];
    view.xor_length = load_u16(p + 16);
    view.bytes = payload.subspan(kParityFragmentHeaderSize);
    return view;
}

}  // namespace vh::protocol
