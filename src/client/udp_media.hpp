#pragma once
// What the two UDP receivers of the viewer (the direct transport and the
// peer-to-peer path of a WebSocket session) do alike with the host's packets:
// video fragments into the frame assembler and on to the decoder, the loss
// rule that asks for a keyframe, cursor shapes, rights, clipboard text, and
// the sealed packets they send back.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/decode_worker.hpp"
#include "client/viewer_shared.hpp"
#include "protocol/frame_assembler.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_cipher.hpp"
#include "util/dotted_ipv4.hpp"

namespace vh::client {

inline constexpr std::chrono::milliseconds kLossKeyframeSpacing{120};
// A frame id this far below the last delivered one means the host started a
// new session (its ids start at 1 again), not a late fragment.
inline constexpr uint32_t kRestartedStreamGap = 64;

// The frame assembler of one UDP media path with the viewer's rules around it.
class UdpVideoReceiver {
  public:
    explicit UdpVideoReceiver(ViewerClock::time_point now)
        : last_loss_request_(now - std::chrono::seconds(1)) {}

    // One kind 1 or 2 payload. Delivered frames (and every further one the
    // assembler has ready) go to `decoder`; returns whether a frame was
    // delivered by this fragment.
    bool push(uint8_t kind, uint64_t timestamp_us, std::span<const uint8_t> payload,
              ViewerClock::time_point now, ViewerShared& shared, VideoDecodeWorker* decoder,
              bool deliver = true);
    // Hands over frames still waiting in the assembler's ready queue.
    void drain(VideoDecodeWorker* decoder);
    // The gap flag: sets need_keyframe at most every 120 ms.
    void check_loss(ViewerClock::time_point now, ViewerShared& shared);
    std::vector<protocol::NackRequest> nacks(ViewerClock::time_point now) {
        return assembler_.collect_nack_requests(now);
    }
    // Forgets every partial frame (a fall-back drops what UDP was carrying).
    void reset() { assembler_ = protocol::FrameAssembler(); }

    const protocol::FrameAssembler& assembler() const { return assembler_; }
    uint64_t restarts() const { return restarts_; }

  private:
    protocol::FrameAssembler assembler_;
    ViewerClock::time_point last_loss_request_;
    uint64_t restarts_ = 0;
};

// Kind 15: a valid shape replaces the one waiting for the window.
void apply_cursor_payload(ViewerShared& shared, std::span<const uint8_t> payload);
// Kind 16: at least three bytes, any non-zero byte grants.
void apply_rights_payload(ViewerShared& shared, std::span<const uint8_t> payload);
// Kind 17: valid UTF-8 goes to the local clipboard without an echo.
void apply_clipboard_payload(ViewerShared& shared, std::span<const uint8_t> payload);
void apply_clipboard_text(ViewerShared& shared, std::string_view text);

// The u32 round-trip estimate of a ping: rtt_ms x 1000 clamped to 0..9,999,000.
uint32_t ping_estimate_us(float rtt_ms);

// One sealed datagram from the connection's counter; none once the counter
// is used up (the session must end then).
std::optional<std::vector<uint8_t>> seal_packet(protocol::SequenceCounter& seq,
                                                const protocol::SessionCipher& cipher, uint8_t kind,
                                                std::span<const uint8_t> payload);

// Dotted-decimal IPv4 as a person writes it (util/dotted_ipv4.hpp).
using vh::is_dotted_ipv4;
// The text after an address entry's last "·" label separator, trimmed.
std::string_view address_of_entry(std::string_view entry);

}  // namespace vh::client
