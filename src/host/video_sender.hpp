#pragma once
// Sends one encoded frame to the session's UDP peers: cut into data and parity
// fragments, kept in the resend cache, each packet sealed once and the same
// bytes sent to every peer, with a short pause inside large frames.
//
// Each fragment is written straight into its place in one send buffer and
// sealed there; the packets between two pauses then leave for every peer in
// one batched send (see platform/udp_batch_send.hpp), so the cost per extra
// peer is a share of one system call, not one call per packet. The send
// buffer is reused from frame to frame, and the resend cache shares the frame
// itself (its fragments are cut again when a NACK asks for them), so caching
// copies none of the frame's bytes.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/host_engine.hpp"
#include "platform/udp_batch_send.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_cipher.hpp"
#include "protocol/video_frame.hpp"

namespace vh::host {

struct VideoSendResult {
    enum class Status {
        sent,
        too_large,           // more fragments than a frame may have: nothing sent
        sequence_exhausted,  // the session's numbers are used up: nothing more may be sealed
    } status = Status::sent;
    size_t packets = 0;  // packets sealed (each went to every peer)
};

class VideoSender {
  public:
    VideoSender(std::shared_ptr<platform::UdpSocket> socket, protocol::SessionCipher cipher,
                std::shared_ptr<protocol::SequenceCounter> sequence,
                Cell<std::deque<CachedVideoFrame>> frame_cache);

    // Cuts `frame` with parity groups of `group_size`, puts its data fragments
    // into the cache (the oldest of 16 frames drops out) before the first packet
    // leaves, so a NACK can always be answered, then seals and sends. The cache
    // keeps a reference to `frame`, which must not change afterwards.
    VideoSendResult send(std::shared_ptr<const protocol::EncodedVideoFrame> frame,
                         uint8_t group_size, std::span<const PeerAddress> peers);
    // The same for a frame the caller keeps: the cache gets a copy of it.
    VideoSendResult send(const protocol::EncodedVideoFrame& frame, uint8_t group_size,
                         std::span<const PeerAddress> peers);

  private:
    void cache_frame(std::shared_ptr<const protocol::EncodedVideoFrame> frame,
                     const protocol::FragmentPlan& plan);
    // Seals packets [first, end) into the send buffer and sends them; false
    // when the numbers ran out (what was sealed before that was sent).
    bool send_packets(const protocol::EncodedVideoFrame& frame, const protocol::FragmentPlan& plan,
                      size_t first, size_t end, std::span<const PeerAddress> peers,
                      VideoSendResult& result);

    std::shared_ptr<platform::UdpSocket> socket_;
    protocol::SessionCipher cipher_;
    std::shared_ptr<protocol::SequenceCounter> sequence_;
    Cell<std::deque<CachedVideoFrame>> frame_cache_;
    std::optional<platform::UdpBatchSender> batch_;
    std::vector<uint8_t> sealed_;  // the send buffer: sealed packets back to back
    std::vector<std::span<const uint8_t>> datagrams_;
};

}  // namespace vh::host
