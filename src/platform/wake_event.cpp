#include "platform/wake_event.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace vh::platform {

Result<std::shared_ptr<WakeEvent>> WakeEvent::create() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) +
                    ")");
    return std::shared_ptr<WakeEvent>(new WakeEvent(fd));
}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::signal() const {
    const uint64_t one = 1;
    // Fails only when the counter is about to overflow, and then it is rung already.
    (void)!::write(fd_, &one, sizeof one);
}

void WakeEvent::clear() const {
    uint64_t count = 0;
    // Non-blocking: nothing to read (EAGAIN) means nothing was rung.
    (void)!::read(fd_, &count, sizeof count);
}

}  // namespace vh::platform
