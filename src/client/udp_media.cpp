/*
 * Turns the payloads of the host's UDP packets into viewer state and decoder input, and seals the
 * packets that go back. Video passes through the assembler in UdpVideoReceiver, which also decides
 * when to raise need_keyframe. The apply functions check a payload first and leave the shared
 * state as it was if it does not parse.
 */
#include "client/udp_media.hpp"

#include <algorithm>

#include "client/host_messages.hpp"
#include "host/clipboard_watcher.hpp"
#include "host/cursor_shape.hpp"
#include "protocol/clock.hpp"
#include "protocol/control_payloads.hpp"
#include "protocol/packet.hpp"
#include "protocol/video_frame.hpp"
#include "util/unicode.hpp"

namespace vh::client {

bool UdpVideoReceiver::push(uint8_t kind, uint64_t timestamp_us, std::span<const uint8_t> payload,
                            ViewerClock::time_point now, ViewerShared& shared,
                            VideoDecodeWorker* decoder, bool deliver) {
    if (payload.size() >= protocol::kDataFragmentHeaderSize) {
        const uint32_t frame_id = protocol::read_frame_fields(payload.data()).frame_id;
        const uint32_t last = assembler_.last_delivered();
        // The assembler drops ids at or below the last delivered one as stale,
        // which would freeze the picture for good after a host restart.
        if (last > kRestartedStreamGap && frame_id < last - kRestartedStreamGap) {
            assembler_ = protocol::FrameAssembler();
            ++restarts_;
            // Set directly, without the spacing of check_loss, as the new session's picture cannot
            // build on the old one's frames.
            shared.need_keyframe.store(true);
        }
    }
    auto frame = assembler_.push_packet(kind, timestamp_us, payload, now);
    if (!frame) return false;
    shared.fec_recovered.store(uint32_t(assembler_.repaired_fragments()),
                               std::memory_order_relaxed);
    check_loss(now, shared);
    // With `deliver` false the frame is still assembled and checked for loss, then dropped, and
    // the call still returns true.
    if (deliver && decoder) {
        decoder->enqueue(std::move(*frame));
        drain(decoder);
    }
    return true;
}

void UdpVideoReceiver::drain(VideoDecodeWorker* decoder) {
    while (auto more = assembler_.pop_ready()) {
        // Without a decoder the ready frames are popped and discarded.
        if (decoder) decoder->enqueue(std::move(*more));
    }
}

void UdpVideoReceiver::check_loss(ViewerClock::time_point now, ViewerShared& shared) {
    if (!assembler_.gap_detected()) return;
    // Cleared before the spacing test, so a gap 100 ms after the last request is dropped for good,
    // not postponed; one at 130 ms asks again.
    assembler_.clear_gap_detected();
    if (now - last_loss_request_ < kLossKeyframeSpacing) return;
    last_loss_request_ = now;
    shared.need_keyframe.store(true);
}

void apply_cursor_payload(ViewerShared& shared, std::span<const uint8_t> payload) {
    auto shape = host::CursorShapePacket::from_udp_payload(payload);
    if (!shape) return;
    shared.host_cursor_known.store(true, std::memory_order_relaxed);
    shared.host_cursor_shape.set(std::move(*shape));
}

void apply_rights_payload(ViewerShared& shared, std::span<const uint8_t> payload) {
    auto rights = protocol::read_rights_payload(payload);
    if (!rights) return;
    apply_incoming_permissions(shared, rights->gamepad, rights->keyboard, rights->mouse, true);
}

void apply_clipboard_text(ViewerShared& shared, std::string_view text) {
    shared.clipboard_watcher.with([&](std::unique_ptr<host::ClipboardWatcher>& w) {
        if (w) (void)w->write_text(text);
    });
}

void apply_clipboard_payload(ViewerShared& shared, std::span<const uint8_t> payload) {
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (!is_valid_utf8(text)) return;
    apply_clipboard_text(shared, text);
}

uint32_t ping_estimate_us(float rtt_ms) {
    const double us = double(rtt_ms) * 1000.0;
    // Written as a negated test so that NaN gives 0 as well as zero and negatives. 12.5 ms becomes
    // 12,500, and 20,000 ms is cut to 9,999,000 before the cast.
    if (!(us > 0)) return 0;
    return uint32_t(std::min(us, 9'999'000.0));
}

std::optional<std::vector<uint8_t>> seal_packet(protocol::SequenceCounter& seq,
                                                const protocol::SessionCipher& cipher, uint8_t kind,
                                                std::span<const uint8_t> payload) {
    auto number = seq.next();
    if (!number) return std::nullopt;
    return protocol::encode_packet(kind, *number, protocol::now_micros(), payload, cipher);
}

std::string_view address_of_entry(std::string_view entry) {
    static constexpr std::string_view kDot = "\xC2\xB7";  // U+00B7, the label separator
    const size_t at = entry.rfind(kDot);
    // The separator is two bytes in UTF-8, hence the size added. An entry without one is used
    // whole.
    if (at != std::string_view::npos) entry = entry.substr(at + kDot.size());
    return trim_white_space(entry);
}

}  // namespace vh::client
