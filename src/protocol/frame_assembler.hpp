#pragma once
// Rebuilds whole video frames from received data and parity fragments: repairs
// one lost fragment per parity group, holds finished frames back while an older
// keyframe is still arriving, flags gaps in the frame sequence and lists the
// fragments still missing for NACK requests.
//
// Owned by the one thread that feeds it; no locks. Every timing decision takes
// the caller's monotonic `now`, so behaviour at the 5, 16 and 95 ms boundaries
// is exact and testable.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "protocol/packet_kind.hpp"
#include "protocol/video_frame.hpp"

namespace vh::protocol {

using AssemblerClock = std::chrono::steady_clock;

// One NACK list: a frame and 1 to 16 of its missing data fragment indices.
struct NackRequest {
    std::uint32_t frame_id = 0;
    std::vector<std::uint16_t> indices;
};

class FrameAssembler {
  public:
    using TimePoint = AssemblerClock::time_point;

    // A finished frame waits in `reorder` while an older keyframe arrived less
    // than this long ago; an incomplete keyframe is given up after it.
    static constexpr std::chrono::milliseconds kKeyframeWait{95};
    static constexpr std::chrono::milliseconds kNackSpacing{16};
    static constexpr std::chrono::milliseconds kNackOldAge{5};
    static constexpr std::size_t kPartialEvictionThreshold = 12;
    static constexpr std::size_t kMaxHeldBack = 12;
    static constexpr std::uint8_t kMaxNacksPerFrame = 3;
    static constexpr std::size_t kMaxNackIndices = 16;
    // Hard ceiling on open partial frames. The eviction rule only removes
    // partials far below the newest frame id, so a peer sending ever smaller
    // frame ids would otherwise open partials without end.
    static constexpr std::size_t kMaxOpenPartials = 64;
    // Longer payloads cannot have arrived in one datagram and are ignored.
    static constexpr std::size_t kMaxFragmentPayload = kViewerReceiveBufferSize;
    static constexpr std::size_t kRememberedRepairs = 64;

    FrameAssembler() = default;

    // Feeds one received kind 1 or kind 2 payload with its header timestamp;
    // returns the oldest finished frame, if any. Never fails: malformed or
    // stale fragments are ignored.
    std::optional<EncodedVideoFrame> push_packet(std::uint8_t kind, std::uint64_t timestamp_us,
                                                 std::span<const std::uint8_t> payload,
                                                 TimePoint now);
    std::optional<EncodedVideoFrame> push_packet(std::uint8_t kind, std::uint64_t timestamp_us,
                                                 std::span<const std::uint8_t> payload) {
        return push_packet(kind, timestamp_us, payload, AssemblerClock::now());
    }

    // The next finished frame, in delivery order.
    std::optional<EncodedVideoFrame> pop_ready();

    // NACK lists due now; may give up stale keyframes and release held frames
    // to the ready queue.
    std::vector<NackRequest> collect_nack_requests(TimePoint now);
    std::vector<NackRequest> collect_nack_requests() {
        return collect_nack_requests(AssemblerClock::now());
    }

    // Fragments rebuilt from parity that never arrived themselves: a rebuilt
    // fragment whose original still comes (late, reordered) is taken back,
    // as long as it is among the last kRememberedRepairs rebuilt.
    std::uint64_t repaired_fragments() const { return repaired_fragments_; }
    std::uint64_t dropped_frames() const { return dropped_frames_; }
    std::uint32_t last_delivered() const { return last_delivered_; }
    bool gap_detected() const { return gap_detected_; }
    void clear_gap_detected() { gap_detected_ = false; }

    std::size_t open_partials() const { return partials_.size(); }
    std::size_t held_back() const { return reorder_.size(); }
    std::size_t ready_count() const { return ready_.size(); }

  private:
    // A stored fragment: its bytes live in the partial's arena.
    struct FragmentSlot {
        std::uint16_t index;
        std::uint32_t offset;
        std::uint32_t length;
    };
    struct ParityGroup {
        std::uint16_t first;
        std::uint8_t members;
        std::uint16_t xor_length;
        std::uint32_t offset;  // in parity_arena
        std::uint32_t length;
    };
    struct PartialFrame {
        TimePoint first_seen{};
        std::optional<TimePoint> last_nack;
        std::uint64_t timestamp_us = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::uint16_t count = 0;
        std::uint16_t highest_index = 0;
        bool is_keyframe = false;
        std::uint8_t codec = 0;
        std::uint8_t nack_count = 0;
        // Sorted by index. Fragment bytes are appended to one arena in arrival
        // order; when they arrived in order the arena already is the frame.
        std::vector<FragmentSlot> fragments;
        std::vector<std::uint8_t> arena;
        std::uint64_t stored_bytes = 0;
        // Sorted by first index.
        std::vector<ParityGroup> parity_groups;
        std::vector<std::uint8_t> parity_arena;
        // Indices rebuilt by the last repair pass: groups holding them are
        // checked again on the next call.
        std::vector<std::uint16_t> recheck;
    };
    using PartialMap = std::map<std::uint32_t, PartialFrame>;

    PartialFrame& open_partial(std::uint32_t frame_id, std::uint64_t timestamp_us,
                               const FragmentFrameFields& fields, TimePoint now);
    void evict_old_partials(std::uint32_t frame_id, TimePoint now);
    void repair(std::uint32_t frame_id, PartialFrame& partial,
                std::optional<std::uint16_t> new_index,
                std::optional<std::uint16_t> new_group_first);
    // A data fragment arrived: if it was rebuilt before, it was late, not lost.
    void take_back_repair(std::uint32_t frame_id, std::uint16_t index);
    EncodedVideoFrame finish(PartialMap::iterator it, std::uint32_t frame_id);
    void deliver_or_hold(EncodedVideoFrame frame, TimePoint now);
    void deliver(EncodedVideoFrame frame);
    void recycle(PartialMap::iterator it);

    std::deque<EncodedVideoFrame> ready_;
    PartialMap partials_;
    std::map<std::uint32_t, EncodedVideoFrame> reorder_;
    std::uint64_t repaired_fragments_ = 0;
    struct RebuiltFragment {
        std::uint32_t frame_id;
        std::uint16_t index;
    };
    std::deque<RebuiltFragment> rebuilt_recently_;
    std::uint64_t dropped_frames_ = 0;
    std::uint32_t last_delivered_ = 0;
    bool gap_detected_ = false;

    // A finished partial's map node, kept with its vectors' capacity so the
    // next frame opens without allocating.
    PartialMap::node_type spare_;
    // Scratch for the repair pass, kept for its capacity.
    std::vector<std::size_t> candidate_groups_;
    std::vector<FragmentSlot> rebuilt_;
};

// The payload of a kind 10 packet: u32 frame_id, u16 n, n u16 indices.
std::vector<std::uint8_t> encode_nack_payload(const NackRequest& request);
// None when n is outside 1 to 16 or the payload is shorter than 6 + 2n bytes.
std::optional<NackRequest> read_nack_payload(std::span<const std::uint8_t> payload);

}  // namespace vh::protocol
