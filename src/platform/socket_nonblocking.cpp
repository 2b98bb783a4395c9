#include "platform/socket_nonblocking.hpp"

#include <fcntl.h>
#include <poll.h>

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

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLIN;
    // An interrupted or failed wait counts as a time-out: the caller's loop
    // comes back at its own pace.
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace vh::platform
