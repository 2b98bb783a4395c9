/*
 * Plans each frame's deadline, then sleeps and spins up to it.
 */
#include "host/video_pacing.hpp"

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vh::host {

PacingStep plan_pacing(PaceTime deadline, std::chrono::nanoseconds interval, PaceTime now) {
    PacingStep step;
    // At a 10 ms interval, being 21 ms late restarts the schedule without a wait.
    if (now > deadline + 2 * interval) {
        step.deadline = now;
        return step;
    }
    step.deadline = deadline + interval;
    step.wait = true;
    const auto remaining = step.deadline - now;
    // With 5 ms left it sleeps 4 and spins 1. A passed deadline makes this negative, so neither
    // happens.
    if (remaining > kPaceSleepThreshold) step.sleep = remaining - kPaceSpinMargin;
    return step;
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

void spin_until(PaceTime until) {
    while (std::chrono::steady_clock::now() < until) cpu_relax();
}

void wait_for_step(const PacingStep& step) {
    if (!step.wait) return;
    if (step.sleep > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(step.sleep);
    spin_until(step.deadline);
}

}  // namespace vh::host
