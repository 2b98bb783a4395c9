#pragma once
// A doorbell for a thread that sleeps in a socket wait: another thread rings
// it (a channel's waker, say) and the wait ends at once instead of running
// out its time-out. Rings add up until clear(); an eventfd underneath.

#include <memory>

#include "util/result.hpp"

namespace vh::platform {

class WakeEvent {
  public:
    // The failure text is the system's own (out of descriptors).
    static Result<std::shared_ptr<WakeEvent>> create();

    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Readable while rung and not cleared: for wait_readable's `wake_fd`.
    int native() const { return fd_; }

    // Any thread; never blocks.
    void signal() const;
    // Forgets every ring so far; the next wait sleeps again.
    void clear() const;

  private:
    explicit WakeEvent(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace vh::platform
