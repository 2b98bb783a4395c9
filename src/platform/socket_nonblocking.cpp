#include "platform/socket_nonblocking.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace vh::platform {

Status set_socket_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) +
                    ")");
    return ok();
}

SocketWait wait_readable(int fd, int wake_fd, std::chrono::nanoseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout < std::chrono::nanoseconds::zero();
    const auto deadline = Clock::now() + (forever ? std::chrono::nanoseconds::zero() : timeout);
    pollfd entries[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const nfds_t count = wake_fd >= 0 ? 2 : 1;
    for (;;) {
        timespec left{};
        if (!forever) {
            const auto rest = std::max<std::chrono::nanoseconds>(deadline - Clock::now(),
                                                                 std::chrono::nanoseconds::zero());
            left.tv_sec = static_cast<time_t>(rest.count() / 1'000'000'000);
            left.tv_nsec = static_cast<long>(rest.count() % 1'000'000'000);
        }
        const int ready = ::ppoll(entries, count, forever ? nullptr : &left, nullptr);
        if (ready > 0)
            return count == 2 && entries[1].revents != 0 ? SocketWait::woken : SocketWait::readable;
        if (ready == 0) return SocketWait::timed_out;
        // A signal handler ran: wait out what is left of the time.
        if (errno != EINTR) return SocketWait::failed;
    }
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    return wait_readable(fd, -1, timeout) == SocketWait::readable;
}

}  // namespace vh::platform
