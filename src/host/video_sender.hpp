#pragma once
// Sends one encoded frame to the session's UDP peers: cut into data and parity
// fragments, kept in the resend cache, each packet sealed once and the same
// bytes sent to every peer, with a short pause inside large frames.
//
// Fan-out shares the sealing: the cost per extra peer is one send call per
// packet. Buffers (the sealed packet, the cache entry's fragment copies) are
// reused from frame to frame, so a steady stream allocates only what the
// fragmenter itself hands out.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "host/host_engine.hpp"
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
    // leaves, so a NACK can always be answered, then seals and sends.
    VideoSendResult send(const protocol::EncodedVideoFrame& frame, uint8_t group_size,
                         std::span<const PeerAddress> peers);

  private:
    void cache_frame(const protocol::EncodedVideoFrame& frame,
                     const std::vector<protocol::FragmentPacket>& packets);

    std::shared_ptr<platform::UdpSocket> socket_;
    protocol::SessionCipher cipher_;
    std::shared_ptr<protocol::SequenceCounter> sequence_;
    Cell<std::deque<CachedVideoFrame>> frame_cache_;
    std::vector<uint8_t> sealed_;
    // The entry that last dropped out of the cache and spare fragment buffers:
    // the next frame's copies go into them.
    CachedVideoFrame spare_;
    std::vector<std::vector<uint8_t>> spare_buffers_;
};

// Spare fragment buffers kept beyond what the cache entry in hand holds; a
// keyframe's worth, so a keyframe after delta frames needs no allocation.
inline constexpr size_t kSpareFragmentBuffers = 512;

}  // namespace vh::host
