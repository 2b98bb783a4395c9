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

vh::Result<std::vector<FragmentPacket>> fragment_video_frame(const EncodedVideoFrame& frame,
                                                             std::uint8_t group_size) {
    const std::size_t size = frame.data.size();
    if (size > kMaxFragmentedFrameBytes) return vh::fail(std::string(kErrFrameTooLarge));
    // A group size of 0 would never advance through the groups.
    const std::size_t g = std::max<std::uint8_t>(group_size, 1);
    const std::size_t count = size == 0 ? 1 : (size + kMaxFragmentData - 1) / kMaxFragmentData;
    const std::size_t groups = (count + g - 1) / g;

    std::vector<FragmentPacket> packets;
    packets.reserve(count + groups);
    const std::uint8_t* data = frame.data.data();
    const auto piece_length = [&](std::size_t index) {
        return std::min(kMaxFragmentData, size - index * kMaxFragmentData);
    };

    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t len = size == 0 ? 0 : piece_length(index);
        FragmentPacket& packet = packets.emplace_back();
        packet.kind = 1;
        packet.payload.resize(kDataFragmentHeaderSize + len);
        std::uint8_t* out = packet.payload.data();
        write_frame_fields(out, frame, static_cast<std::uint16_t>(count));
        store_u16(out + 12, static_cast<std::uint16_t>(index));
        out[14] = static_cast<std::uint8_t>(g);
        out[15] = 0;
        if (len != 0)
            std::memcpy(out + kDataFragmentHeaderSize, data + index * kMaxFragmentData, len);
    }

    for (std::size_t first = 0; first < count; first += g) {
        const std::size_t end = std::min(first + g, count);
        std::size_t longest = 0;
        std::uint16_t xor_length = 0;
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t len = size == 0 ? 0 : piece_length(i);
            longest = std::max(longest, len);
            xor_length ^= static_cast<std::uint16_t>(len);
        }
        FragmentPacket& packet = packets.emplace_back();
        packet.kind = 2;
        packet.payload.assign(kParityFragmentHeaderSize + longest, 0);
        std::uint8_t* out = packet.payload.data();
        write_frame_fields(out, frame, static_cast<std::uint16_t>(count));
        store_u16(out + 12, static_cast<std::uint16_t>(first));
        out[14] = static_cast<std::uint8_t>(end - first);
        out[15] = static_cast<std::uint8_t>(g);
        store_u16(out + 16, xor_length);
        std::uint8_t* parity = out + kParityFragmentHeaderSize;
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t len = size == 0 ? 0 : piece_length(i);
            const std::uint8_t* piece = data + i * kMaxFragmentData;
            for (std::size_t b = 0; b < len; ++b) parity[b] ^= piece[b];
        }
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
