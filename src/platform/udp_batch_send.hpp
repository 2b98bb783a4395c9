#pragma once
// Many datagrams to many addresses in few system calls. Each datagram keeps its
// own bytes and boundaries on the wire; only the way they reach the kernel
// changes:
//   segmented: runs of equal-sized datagrams (the last of a run may be shorter)
//              go to an address as one message with UDP segmentation offload
//              (UDP_SEGMENT), which the kernel or the network card cuts back
//              into the same datagrams; all messages leave in one sendmmsg;
//   messages:  one message per datagram and address, all in one sendmmsg;
//   single:    one sendto per datagram and address.
// A sender starts segmented and steps down for good when a step fails where
// the next one works (a kernel or route without the offload, a kernel without
// sendmmsg). A failure that belongs to one address (unreachable, refused) is
// counted and the other addresses still get every datagram.

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/udp_socket.hpp"

namespace vh::platform {

enum class UdpBatchMode : int { segmented = 0, messages = 1, single = 2 };

// Largest run sent as one segmented message: the kernel's segment limit and
// the largest UDP payload.
inline constexpr size_t kMaxSegmentsPerSend = 64;
inline constexpr size_t kMaxSegmentedBytes = 65000;

// Batched sends on one socket from one thread; the scratch is reused from call
// to call, so a steady sender allocates nothing.
class UdpBatchSender {
  public:
    explicit UdpBatchSender(std::shared_ptr<UdpSocket> socket);

    // Sends every datagram, in order, to every address. Returns how many
    // (datagram, address) pairs could not be sent.
    size_t send(std::span<const std::span<const uint8_t>> datagrams,
                std::span<const UdpAddress> to);

    UdpBatchMode mode() const { return mode_; }
    // Never use a step above `mode` (tests; a caller that knows better).
    void limit_mode(UdpBatchMode mode);

  private:
    struct Run {
        size_t first = 0;  // index of the first datagram
        size_t count = 0;
        size_t segment = 0;  // size of every datagram but maybe the last
    };
    void plan_runs(std::span<const std::span<const uint8_t>> datagrams, bool segmented);
    // Sends messages_[from, end) with sendmmsg; handles short counts and
    // per-message failures. Returns the failed (datagram, address) pairs.
    size_t send_messages(std::span<const std::span<const uint8_t>> datagrams, size_t from);
    size_t send_singly(std::span<const std::span<const uint8_t>> datagrams,
                       std::span<const UdpAddress> to);
    size_t resend_run_singly(std::span<const std::span<const uint8_t>> datagrams, size_t message);

    std::shared_ptr<UdpSocket> socket_;
    UdpBatchMode mode_ = UdpBatchMode::segmented;
    std::vector<iovec> iov_;
    std::vector<Run> runs_;
    std::vector<sockaddr_storage> addresses_;
    std::vector<socklen_t> address_lengths_;
    std::vector<mmsghdr> messages_;
    std::vector<size_t> message_run_;  // the run each message carries
    std::vector<uint8_t> control_;     // one UDP_SEGMENT control message per run
};

}  // namespace vh::platform
