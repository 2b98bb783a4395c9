// The frame assembler fed arbitrary packets, and the fragmenter-assembler pair
// checked against the bytes that went in.
//
// The first input byte picks the mode:
//   even: a stream of records [kind][time step in ms][u16 length][payload],
//         pushed into one assembler, with NACK collection after each record;
//         invariants: bounded open partials and held frames, frames delivered
//         in ascending frame id, NACK lists of 1 to 16 indices.
//   odd:  the rest of the input is a frame (first byte of it the group size);
//         it is fragmented, one data fragment of the first group is dropped,
//         the packets are pushed in reverse, and the frame must come back
//         identical.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/byte_order.hpp"
#include "protocol/frame_assembler.hpp"

using namespace vh::protocol;
using namespace std::chrono_literals;

namespace {

// Frame id 0 is never sent by a host; the assembler treats a delivered 0 like
// "nothing delivered yet", so only non-zero ids must ascend.
void check_frame(const EncodedVideoFrame& frame, std::uint32_t& last_id) {
    if (frame.frame_id == 0) return;
    if (frame.frame_id <= last_id) std::abort();
    last_id = frame.frame_id;
}

void stream_mode(std::span<const std::uint8_t> in) {
    FrameAssembler assembler;
    auto now = FrameAssembler::TimePoint{} + 1h;
    std::uint32_t last_id = 0;
    while (in.size() >= 4) {
        const std::uint8_t kind = in[0] % 4;  // 0 and 3: kinds the assembler must ignore
        now += std::chrono::milliseconds(in[1]);
        const std::size_t len = std::min<std::size_t>(load_u16(in.data() + 2), in.size() - 4);
        const auto payload = in.subspan(4, len);
        in = in.subspan(4 + len);

        if (auto frame = assembler.push_packet(kind, 0, payload, now)) {
            check_frame(*frame, last_id);
            while (auto next = assembler.pop_ready()) check_frame(*next, last_id);
        }
        for (const auto& nack : assembler.collect_nack_requests(now)) {
            if (nack.indices.empty() || nack.indices.size() > 16) std::abort();
            if (!read_nack_payload(encode_nack_payload(nack))) std::abort();
        }
        while (auto next = assembler.pop_ready()) check_frame(*next, last_id);
        if (assembler.open_partials() > FrameAssembler::kMaxOpenPartials) std::abort();
        if (assembler.held_back() > FrameAssembler::kMaxHeldBack) std::abort();
    }
}

void round_trip_mode(std::span<const std::uint8_t> in) {
    if (in.empty()) return;
    EncodedVideoFrame frame;
    frame.frame_id = 7;
    frame.is_keyframe = (in[0] & 0x80) != 0;
    const std::uint8_t g = static_cast<std::uint8_t>(2 + in[0] % 3);
    frame.data.assign(in.begin() + 1, in.end());
    auto packets = fragment_video_frame(frame, g).value();
    const std::size_t count = frame.data.empty() ? 1 : (frame.data.size() + 1149) / 1150;
    const std::size_t drop = in[0] % std::min<std::size_t>(g, count);
    packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(drop));

    FrameAssembler assembler;
    const auto now = FrameAssembler::TimePoint{} + 1h;
    std::optional<EncodedVideoFrame> out;
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
        auto got = assembler.push_packet(it->kind, 5, it->payload, now);
        if (got) {
            if (out) std::abort();
            out = std::move(got);
        }
    }
    // In reverse order every group's parity comes first, so each group is
    // rebuilt once its other members are in. Only the lost fragment (in the
    // first group) counts as repaired: elsewhere the first member rebuilt
    // ahead of time still arrives, and a fragment that arrives was not lost.
    if (!out || out->data != frame.data || assembler.repaired_fragments() != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0)
        stream_mode(rest);
    else
        round_trip_mode(rest);
    return 0;
}
