#pragma once
// Frame pacing of the video thread. The decision (the next deadline and how
// long to sleep before spinning up to it) is plain code on the caller's
// instants; the waiting is separate, on the real clock.
//
// The thread sleeps for all but the last millisecond and spins the rest: a
// sleep can overshoot by a scheduler tick, and a frame that leaves late is
// latency the viewer sees. A thread more than two intervals behind resets its
// schedule to now instead of sending a burst of frames to catch up.

#include <chrono>

namespace vh::host {

using PaceTime = std::chrono::steady_clock::time_point;

// Sleep only when more than this remains; then wake this much early and spin.
inline constexpr auto kPaceSleepThreshold = std::chrono::microseconds(1500);
inline constexpr auto kPaceSpinMargin = std::chrono::milliseconds(1);

struct PacingStep {
    PaceTime deadline;                 // the deadline of the next frame
    std::chrono::nanoseconds sleep{};  // sleep this long first (0: none)
    bool wait = false;                 // spin until `deadline` after the sleep
};

// The step after a frame that was due at `deadline`.
PacingStep plan_pacing(PaceTime deadline, std::chrono::nanoseconds interval, PaceTime now);

// The processor's spin-wait hint (PAUSE on x86).
void cpu_relax();

// Spins with cpu_relax() until the steady clock reaches `until`.
void spin_until(PaceTime until);

// Sleeps and spins as `step` says, on the steady clock.
void wait_for_step(const PacingStep& step);

}  // namespace vh::host
