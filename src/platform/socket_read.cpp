#include "platform/socket_read.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/socket_nonblocking.hpp"

namespace vh::platform::socket_detail {

DatagramRead read_datagram(int fd, std::span<uint8_t> buffer, std::chrono::milliseconds timeout,
                           int wake_fd) {
    using Clock = std::chrono::steady_clock;
    const bool timed = timeout > std::chrono::milliseconds::zero();
    const bool polled = timed || wake_fd >= 0;
    const auto deadline = Clock::now() + timeout;
    DatagramRead out;
    for (;;) {
        if (polled) {
            const std::chrono::nanoseconds left =
                timed ? std::max<std::chrono::nanoseconds>(deadline - Clock::now(),
                                                           std::chrono::nanoseconds::zero())
                      : std::chrono::nanoseconds(-1);
            switch (wait_readable(fd, wake_fd, left)) {
                case SocketWait::readable:
                    break;
                case SocketWait::woken:
                    out.kind = DatagramRead::Kind::woken;
                    return out;
                case SocketWait::timed_out:
                    out.kind = DatagramRead::Kind::timed_out;
                    return out;
                case SocketWait::failed:
                    out.kind = DatagramRead::Kind::failed;
                    out.error = errno;
                    return out;
            }
        }
        socklen_t length = sizeof out.from;
        // MSG_TRUNC reports a cut datagram's whole length, so callers can drop it.
        const int flags = MSG_TRUNC | (polled ? MSG_DONTWAIT : 0);
        const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), flags,
                                       reinterpret_cast<sockaddr*>(&out.from), &length);
        if (got >= 0) {
            out.kind = DatagramRead::Kind::data;
            out.bytes = static_cast<std::size_t>(got);
            return out;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Polled: another thread read the datagram first, or the kernel
            // dropped it on a bad checksum; the rest of the time still counts.
            if (polled) continue;
            out.kind = DatagramRead::Kind::timed_out;
            return out;
        }
        out.kind = DatagramRead::Kind::failed;
        out.error = errno;
        return out;
    }
}

}  // namespace vh::platform::socket_detail
