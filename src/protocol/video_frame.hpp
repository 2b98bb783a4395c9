#pragma once
// An encoded video frame and the two fragment formats it travels in: data
// fragments of at most 1150 bytes (kind 1) and one XOR parity fragment per
// group of consecutive data fragments (kind 2).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace vh::protocol {

inline constexpr std::uint8_t kCodecH264 = 1;
inline constexpr std::uint8_t kCodecJpeg = 2;

struct EncodedVideoFrame {
    std::vector<std::uint8_t> data;  // H.264 Annex-B access unit or one JPEG image
    std::uint64_t timestamp_us = 0;  // wall clock when the host made the frame
    std::uint32_t frame_id = 0;      // 1 for the session's first frame; 0 unused
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool is_keyframe = false;
    std::uint8_t codec = kCodecH264;
};

inline constexpr std::size_t kMaxFragmentData = 1150;
inline constexpr std::size_t kDataFragmentHeaderSize = 16;
inline constexpr std::size_t kParityFragmentHeaderSize = 18;
inline constexpr std::size_t kMaxFragmentCount = 65535;
inline constexpr std::size_t kMaxFragmentedFrameBytes = kMaxFragmentCount * kMaxFragmentData;

// One packet of a fragmented frame: kind 1 (data) or 2 (parity) and its payload.
struct FragmentPacket {
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> payload;
};

inline constexpr std::string_view kErrFrameTooLarge = "Video frame too large to fragment";

// All data fragments in index order, then one parity fragment per group of g
// (g 0 is taken as 1). Every packet goes out with the frame's timestamp_us.
// Fails only for frames over 65,535 fragments.
vh::Result<std::vector<FragmentPacket>> fragment_video_frame(const EncodedVideoFrame& frame,
                                                             std::uint8_t group_size);

// How a frame is cut: `count` data fragments (packets 0..count-1), then one
// parity fragment per group of `group` (packets count..count+groups-1).
struct FragmentPlan {
    std::size_t count = 0;
    std::size_t group = 1;
    std::size_t groups = 0;
    std::size_t packets() const { return count + groups; }
    std::uint8_t kind(std::size_t packet) const { return packet < count ? 1 : 2; }
};

// The plan fragment_video_frame follows; fails only for frames over 65,535
// fragments.
vh::Result<FragmentPlan> plan_fragments(const EncodedVideoFrame& frame, std::uint8_t group_size);

// The payload of packet `packet` of the plan: its size, and the bytes written
// to `out` (room for that size), the same bytes fragment_video_frame gives, so
// a sender can cut straight into its send buffer.
std::size_t fragment_payload_size(const EncodedVideoFrame& frame, const FragmentPlan& plan,
                                  std::size_t packet);
void write_fragment_payload(const EncodedVideoFrame& frame, const FragmentPlan& plan,
                            std::size_t packet, std::uint8_t* out);

// The fixed fields every fragment of a frame repeats (bytes 0-11 of both kinds).
struct FragmentFrameFields {
    std::uint32_t frame_id = 0;
    std::uint8_t codec = 0;
    std::uint8_t flags = 0;  // bit 0: keyframe
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t count = 0;
};

// Bytes 0-11 of a fragment payload; the caller checks that 12 bytes are there.
FragmentFrameFields read_frame_fields(const std::uint8_t* payload);

struct DataFragmentView {
    FragmentFrameFields frame;
    std::uint16_t index = 0;
    std::uint8_t group_size = 0;
    std::span<const std::uint8_t> bytes;
};

struct ParityFragmentView {
    FragmentFrameFields frame;
    std::uint16_t first = 0;
    std::uint8_t members = 0;
    std::uint8_t group_size = 0;
    std::uint16_t xor_length = 0;
    std::span<const std::uint8_t> bytes;
};

// Field views over a received payload (no copies); none when it is shorter
// than the fragment header.
std::optional<DataFragmentView> read_data_fragment(std::span<const std::uint8_t> payload);
std::optional<ParityFragmentView> read_parity_fragment(std::span<const std::uint8_t> payload);

}  // namespace vh::protocol
