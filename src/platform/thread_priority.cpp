#include "platform/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vh::platform {
namespace {

// The nice value the boost asks for; comparable to "high" inside the Games task
// without starving the X server or the sound server.
constexpr int kMediaNice = -10;

id_t current_tid() {
    return static_cast<id_t>(::syscall(SYS_gettid));
}

}  // namespace

MediaThreadPriority::MediaThreadPriority() {
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, current_tid());
    if (before == -1 && errno != 0) return;
    if (before <= kMediaNice) return;
    if (::setpriority(PRIO_PROCESS, current_tid(), kMediaNice) == 0) {
        previous_nice_ = before;
        raised_ = true;
    }
}

MediaThreadPriority::~MediaThreadPriority() {
    // Raising the nice value back is always permitted.
    if (raised_) (void)::setpriority(PRIO_PROCESS, current_tid(), previous_nice_);
}

}  // namespace vh::platform
