#include "platform/socket_nonblocking.hpp"

#include <fcntl.h>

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

}  // namespace vh::platform
