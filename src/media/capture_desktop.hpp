#pragma once
// DesktopCapturer: one display as BGRA frames, over the capture back-ends of
// kCaptureBackends tried in order and switched at run time: X11 shared-memory
// duplication (damage-driven), then plain XGetImage (X11 offers no compositor one).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "media/capture_backends.hpp"
#include "media/capture_displays.hpp"
#include "media/capture_frame.hpp"
#include "util/result.hpp"

namespace vh::capture {

// The capturer's notion of now. Every timing rule (staleness, recovery spacing,
// re-creation spacing, the guard window) reads it, so tests can place calls at exact
// milliseconds. Default: std::chrono::steady_clock.
using CaptureClock = std::function<std::chrono::steady_clock::time_point()>;

class DesktopCapturer {
  public:
    // The display at `display_index` (the first one when out of range). Fails only with
    // "No displays found"; when no fast back-end opens the capturer still works, by
    // XGetImage.
    static Result<DesktopCapturer> create(size_t display_index, CaptureClock clock = {});
    // A capturer on the first display with the compositor back-end alone (the zero-copy
    // self-test asks for one). Fails with "No displays found", else with that back-end's
    // text from kCaptureBackends, since X11 offers none.
    static Result<DesktopCapturer> new_compositor_only(CaptureClock clock = {});

    DesktopCapturer(DesktopCapturer&&) noexcept;
    DesktopCapturer& operator=(DesktopCapturer&&) noexcept;
    ~DesktopCapturer();

    // At most one frame. Nothing: no new frame within `timeout_ms` (and no repeat
    // allowed). An error only when the final XGetImage capture fails. The picture is
    // always in `bgra`; `want_cpu` false only picks the GPU-mode label. `audio_recent`
    // says the host played sound in the last 500 ms.
    Result<std::optional<CaptureResult>> capture_frame_ex(uint32_t timeout_ms, bool allow_repeat,
                                                          bool want_cpu, bool audio_recent);

    // The captured display; width and height follow the latest frame.
    const DisplayInfo& display() const;

    // Whether the shared-memory duplication is open, and the back-end the next call
    // starts from (XGetImage while no duplication is open).
    bool has_shm_slot() const;
    CaptureBackend active_backend() const;

    struct State;  // defined with the implementation

  private:
    explicit DesktopCapturer(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace vh::capture
