#include "platform/udp_batch_send.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/socket_address.hpp"

namespace vh::platform {
namespace {

// The kernel takes at most this many messages per sendmmsg call.
constexpr size_t kMaxMessagesPerCall = 1024;
constexpr size_t kControlSpace = CMSG_SPACE(sizeof(uint16_t));

}  // namespace

UdpBatchSender::UdpBatchSender(std::shared_ptr<UdpSocket> socket) : socket_(std::move(socket)) {}

void UdpBatchSender::limit_mode(UdpBatchMode mode) {
    if (static_cast<int>(mode) > static_cast<int>(mode_)) mode_ = mode;
}

void UdpBatchSender::plan_runs(std::span<const std::span<const uint8_t>> datagrams,
                               bool segmented) {
    iov_.resize(datagrams.size());
    for (size_t i = 0; i < datagrams.size(); ++i)
        iov_[i] = iovec{const_cast<uint8_t*>(datagrams[i].data()), datagrams[i].size()};
    runs_.clear();
    for (size_t i = 0; i < datagrams.size();) {
        Run run{i, 1, datagrams[i].size()};
        size_t bytes = run.segment;
        if (segmented && run.segment != 0) {
            // Equal sizes, the last one may be shorter: the kernel cuts the run
            // at every `segment` bytes, which gives back exactly these datagrams.
            while (i + run.count < datagrams.size() && run.count < kMaxSegmentsPerSend) {
                const size_t next = datagrams[i + run.count].size();
                if (next == 0 || next > run.segment || bytes + next > kMaxSegmentedBytes) break;
                ++run.count;
                bytes += next;
                if (next < run.segment) break;
            }
        }
        runs_.push_back(run);
        i += run.count;
    }
}

size_t UdpBatchSender::send(std::span<const std::span<const uint8_t>> datagrams,
                            std::span<const UdpAddress> to) {
    if (datagrams.empty() || to.empty()) return 0;
    if (mode_ == UdpBatchMode::single) return send_singly(datagrams, to);

    addresses_.resize(to.size());
    address_lengths_.resize(to.size());
    for (size_t p = 0; p < to.size(); ++p)
        address_lengths_[p] = socket_detail::to_sockaddr(to[p], addresses_[p]);

    plan_runs(datagrams, mode_ == UdpBatchMode::segmented);
    control_.assign(runs_.size() * kControlSpace, 0);
    messages_.resize(runs_.size() * to.size());
    message_run_.resize(messages_.size());
    size_t m = 0;
    for (size_t r = 0; r < runs_.size(); ++r) {
        const Run& run = runs_[r];
        uint8_t* control = control_.data() + r * kControlSpace;
        if (run.count > 1) {
            auto* c = reinterpret_cast<cmsghdr*>(control);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const auto segment = static_cast<uint16_t>(run.segment);
            std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
        }
        // Every address gets this run before any gets the next one.
        for (size_t p = 0; p < to.size(); ++p, ++m) {
            msghdr& h = messages_[m].msg_hdr;
            h = msghdr{};
            h.msg_name = &addresses_[p];
            h.msg_namelen = address_lengths_[p];
            h.msg_iov = &iov_[run.first];
            h.msg_iovlen = run.count;
            if (run.count > 1) {
                h.msg_control = control;
                h.msg_controllen = kControlSpace;
            }
            messages_[m].msg_len = 0;
            message_run_[m] = r;
        }
    }
    return send_messages(datagrams, 0);
}

size_t UdpBatchSender::send_messages(std::span<const std::span<const uint8_t>> datagrams,
                                     size_t from) {
    size_t failed = 0;
    size_t i = from;
    while (i < messages_.size()) {
        const size_t n = std::min(messages_.size() - i, kMaxMessagesPerCall);
        const int sent =
            ::sendmmsg(socket_->native(), &messages_[i], static_cast<unsigned>(n), MSG_NOSIGNAL);
        if (sent > 0) {
            i += static_cast<size_t>(sent);
            continue;
        }
        const int error = errno;
        if (sent < 0 && error == EINTR) continue;
        if (sent < 0 && error == ENOSYS) {
            // No sendmmsg in this kernel: the rest one datagram at a time.
            mode_ = UdpBatchMode::single;
            for (; i < messages_.size(); ++i) failed += resend_run_singly(datagrams, i);
            return failed;
        }
        // Message i failed on its own (sendmmsg stops at a failing message).
        if (runs_[message_run_[i]].count == 1) {
            ++failed;
            ++i;
            continue;
        }
        const size_t run_failed = resend_run_singly(datagrams, i);
        failed += run_failed;
        ++i;
        if (run_failed == 0) {
            // The datagrams went out one by one: the offload was the fault,
            // not the address. The rest of this batch and all later ones go
            // without it.
            mode_ = UdpBatchMode::messages;
            for (; i < messages_.size(); ++i) failed += resend_run_singly(datagrams, i);
            return failed;
        }
    }
    return failed;
}

size_t UdpBatchSender::resend_run_singly(std::span<const std::span<const uint8_t>> datagrams,
                                         size_t message) {
    const Run& run = runs_[message_run_[message]];
    const msghdr& h = messages_[message].msg_hdr;
    size_t failed = 0;
    for (size_t d = run.first; d < run.first + run.count; ++d) {
        const ssize_t sent =
            ::sendto(socket_->native(), datagrams[d].data(), datagrams[d].size(), MSG_NOSIGNAL,
                     static_cast<const sockaddr*>(h.msg_name), h.msg_namelen);
        if (sent < 0) ++failed;
    }
    return failed;
}

size_t UdpBatchSender::send_singly(std::span<const std::span<const uint8_t>> datagrams,
                                   std::span<const UdpAddress> to) {
    size_t failed = 0;
    for (const auto& datagram : datagrams)
        for (const auto& address : to)
            if (!socket_->send_to(datagram, address)) ++failed;
    return failed;
}

}  // namespace vh::platform
