/*
 * Splits an encoded frame into fragments, records it in the shared resend cache, then seals and
 * sends its packets in runs with short pauses between them. Each packet takes a fresh number from
 * the shared sequence counter, and running out of numbers ends the send. The seal buffer and
 * datagram list are reused between runs, so one sender must not be used by two threads at once.
 */
#include "host/video_sender.hpp"

#include <chrono>
#include <optional>

#include "host/video_pacing.hpp"
#include "host/video_rules.hpp"
#include "protocol/packet.hpp"

namespace vh::host {

VideoSender::VideoSender(std::shared_ptr<platform::UdpSocket> socket,
                         protocol::SessionCipher cipher,
                         std::shared_ptr<protocol::SequenceCounter> sequence,
                         Cell<std::deque<CachedVideoFrame>> frame_cache)
    : socket_(std::move(socket)),
      cipher_(cipher),
      sequence_(std::move(sequence)),
      frame_cache_(std::move(frame_cache)) {
    // Without a socket, frames are still cached and sealed but nothing is sent.
    if (socket_) batch_.emplace(socket_);
}

void VideoSender::cache_frame(std::shared_ptr<const protocol::EncodedVideoFrame> frame,
                              const protocol::FragmentPlan& plan) {
    CachedVideoFrame entry;
    entry.timestamp_us = frame->timestamp_us;
    entry.frame_id = frame->frame_id;
    // Moves `frame` away, so the timestamp and id have to be read first.
    entry.payloads = CachedFragments(std::move(frame), plan);
    // The entry that drops out is released after the lock: its frame may be the
    // last reference to those bytes.
    std::optional<CachedVideoFrame> dropped;
    frame_cache_->with([&](std::deque<CachedVideoFrame>& cache) {
        while (cache.size() >= kFrameCacheFrames) {
            dropped = std::move(cache.front());
            cache.pop_front();
        }
        cache.push_back(std::move(entry));
    });
}

bool VideoSender::send_packets(const protocol::EncodedVideoFrame& frame,
                               const protocol::FragmentPlan& plan, size_t first, size_t end,
                               std::span<const PeerAddress> peers, VideoSendResult& result) {
    size_t room = 0;
    for (size_t i = first; i < end; ++i)
        room += protocol::encoded_packet_size(
            plan.kind(i), protocol::fragment_payload_size(frame, plan, i), cipher_);
    // All growth happens before sealing, because datagrams_ will point into this buffer and a
    // later resize could move it.
    if (sealed_.size() < room) sealed_.resize(room);
    datagrams_.clear();
    bool numbers_left = true;
    uint8_t* out = sealed_.data();
    for (size_t i = first; i < end; ++i) {
        auto seq = sequence_->next();
        if (!seq) {
            numbers_left = false;
            // Packets already sealed in this run are still sent below.
            break;
        }
        const uint8_t kind = plan.kind(i);
        const size_t payload = protocol::fragment_payload_size(frame, plan, i);
        // The payload is written past the header space, so sealing works in place without another
        // copy.
        protocol::write_fragment_payload(frame, plan, i, out + protocol::kPacketHeaderSize);
        const size_t size =
            protocol::seal_packet_in_place(out, kind, *seq, frame.timestamp_us, payload, cipher_);
        datagrams_.emplace_back(out, size);
        out += size;
        ++result.packets;
    }
    if (batch_) (void)batch_->send(datagrams_, peers);
    return numbers_left;
}

VideoSendResult VideoSender::send(const protocol::EncodedVideoFrame& frame, uint8_t group_size,
                                  std::span<const PeerAddress> peers) {
    // Copies the frame because the cache needs shared ownership; the other overload avoids that.
    return send(std::make_shared<const protocol::EncodedVideoFrame>(frame), group_size, peers);
}

VideoSendResult VideoSender::send(std::shared_ptr<const protocol::EncodedVideoFrame> shared,
                                  uint8_t group_size, std::span<const PeerAddress> peers) {
    VideoSendResult result;
    if (!shared) return result;
    const protocol::EncodedVideoFrame& frame = *shared;
    auto plan = protocol::plan_fragments(frame, group_size);
    if (!plan) {
        result.status = VideoSendResult::Status::too_large;
        return result;
    }
    // Cached before the first packet leaves, so a resend request finds the entry.
    cache_frame(std::move(shared), *plan);

    // The packets between two pauses leave together.
    const size_t total = plan->packets();
    // A frame of 30 packets leaves as 0 to 13, 14 to 27 and 28 to 29; one of 20 or fewer leaves in
    // a single run.
    for (size_t first = 0; first < total;) {
        if (pause_before_packet(first, total))
            spin_until(std::chrono::steady_clock::now() + kLargeFramePause);
        size_t end = first + 1;
        while (end < total && !pause_before_packet(end, total)) ++end;
        if (!send_packets(frame, *plan, first, end, peers, result)) {
            result.status = VideoSendResult::Status::sequence_exhausted;
            return result;
        }
        first = end;
    }
    return result;
}

}  // namespace vh::host
