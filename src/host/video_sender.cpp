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
      frame_cache_(std::move(frame_cache)) {}

void VideoSender::cache_frame(const protocol::EncodedVideoFrame& frame,
                              const std::vector<protocol::FragmentPacket>& packets) {
    CachedVideoFrame entry = std::move(spare_);
    spare_ = {};
    entry.timestamp_us = frame.timestamp_us;
    entry.frame_id = frame.frame_id;
    size_t count = 0;
    for (const auto& p : packets) count += p.kind == 1 ? 1 : 0;
    while (entry.payloads.size() > count) {
        if (spare_buffers_.size() < kSpareFragmentBuffers)
            spare_buffers_.push_back(std::move(entry.payloads.back()));
        entry.payloads.pop_back();
    }
    while (entry.payloads.size() < count) {
        if (spare_buffers_.empty()) {
            entry.payloads.emplace_back();
        } else {
            entry.payloads.push_back(std::move(spare_buffers_.back()));
            spare_buffers_.pop_back();
        }
    }
    size_t index = 0;
    for (const auto& p : packets) {
        if (p.kind == 1) entry.payloads[index++].assign(p.payload.begin(), p.payload.end());
    }

    std::optional<CachedVideoFrame> dropped;
    frame_cache_->with([&](std::deque<CachedVideoFrame>& cache) {
        while (cache.size() >= kFrameCacheFrames) {
            if (!dropped) dropped = std::move(cache.front());
            cache.pop_front();
        }
        cache.push_back(std::move(entry));
    });
    if (dropped) spare_ = std::move(*dropped);
}

VideoSendResult VideoSender::send(const protocol::EncodedVideoFrame& frame, uint8_t group_size,
                                  std::span<const PeerAddress> peers) {
    VideoSendResult result;
    auto packets = protocol::fragment_video_frame(frame, group_size);
    if (!packets) {
        result.status = VideoSendResult::Status::too_large;
        return result;
    }
    cache_frame(frame, *packets);

    const size_t total = packets->size();
    for (size_t i = 0; i < total; ++i) {
        if (pause_before_packet(i, total))
            spin_until(std::chrono::steady_clock::now() + kLargeFramePause);
        auto seq = sequence_->next();
        if (!seq) {
            result.status = VideoSendResult::Status::sequence_exhausted;
            return result;
        }
        const auto& packet = (*packets)[i];
        protocol::encode_packet_into(sealed_, packet.kind, *seq, frame.timestamp_us, packet.payload,
                                     cipher_);
        ++result.packets;
        if (!socket_) continue;
        for (const auto& peer : peers) (void)socket_->send_to(sealed_, peer);
    }
    return result;
}

}  // namespace vh::host
