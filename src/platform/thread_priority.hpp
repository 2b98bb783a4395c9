#pragma once
// Best-effort scheduling boost for threads that carry media. A thread's nice
// value is per thread; lowering it needs CAP_SYS_NICE or an RLIMIT_NICE allowance, so an
// ordinary desktop user usually gets nothing and the thread runs on unchanged.

namespace vh::platform {

// Raises the calling thread's priority while it lives and restores the earlier
// value when destroyed. Must be created and destroyed on the same thread.
class MediaThreadPriority {
  public:
    MediaThreadPriority();
    ~MediaThreadPriority();
    MediaThreadPriority(const MediaThreadPriority&) = delete;
    MediaThreadPriority& operator=(const MediaThreadPriority&) = delete;

    // True when the boost took effect.
    bool raised() const { return raised_; }

  private:
    int previous_nice_ = 0;
    bool raised_ = false;
};

}  // namespace vh::platform
