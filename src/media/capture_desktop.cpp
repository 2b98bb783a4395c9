#include "media/capture_desktop.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "media/capture_pixels.hpp"
#include "platform/capture_x11.hpp"

namespace vh::capture {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr auto kStaleAfter = milliseconds(260);
constexpr auto kRecoverySpacing = milliseconds(1500);
constexpr auto kReinitSpacing = milliseconds(1501);
constexpr auto kGuardWindow = milliseconds(1200);
constexpr auto kFullscreenCacheFor = milliseconds(250);
constexpr uint32_t kRecoveryWaitMs = 8;

platform::X11Rect rect_of(const DisplayInfo& d) {
    return platform::X11Rect{d.left, d.top, d.width, d.height};
}

enum class Poll { none, frame, error };

// Picture names are unique in the process, so no two capturers' pictures are ever
// taken for one another.
uint64_t next_picture_name() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

struct DesktopCapturer::State {
    CaptureClock clock;
    DisplayInfo display;
    std::vector<uint8_t> bgra;
    // The newest shared-memory frame, read in place: copying 8 MB per 1080p frame
    // costs as much as the capture itself. Valid while the duplication lives, so
    // `keep_picture` copies it into `bgra` before the duplication is rebuilt or
    // dropped. Empty when `bgra` holds the newest picture.
    std::span<const uint8_t> shm_view;
    Clock::time_point last_reinit_attempt;
    Clock::time_point last_fresh_shm_frame;
    Clock::time_point last_recovery_attempt;
    std::optional<Clock::time_point> guard_until;
    // The first back-end's duplication; empty while XGetImage serves alone.
    platform::ShmDuplicationPtr duplication;
    // Some capture filled `bgra` (or `shm_view`) with a picture, not just the zero
    // fill, so it may be handed out as a repeat.
    bool has_frame = false;
    // The newest picture's name, and what it is known to differ from (see
    // CaptureResult); `segment_picture` is the picture the duplication's segment
    // holds in whole, 0 when none (a new segment, or none yet read).
    uint64_t picture = 0;
    uint64_t differs_from = 0;
    std::vector<RowRange> changed_rows;
    uint64_t segment_picture = 0;
    platform::ScreenReaderPtr reader;  // opened on first XGetImage or window query
    std::optional<Clock::time_point> fullscreen_checked;
    bool fullscreen_cached = false;

    Clock::time_point now() const { return clock(); }

    // --- back-ends -----------------------------------------------------------------

    // The first back-end in kCaptureBackends' order that opens; false when only the
    // stateless XGetImage is left.
    bool open_first_backend() {
        for (const CaptureBackendInfo& backend : kCaptureBackends) {
            if (!backend.available) continue;
            if (backend.id == CaptureBackend::screen_read) return false;
            if (backend.id == CaptureBackend::shm_duplication) {
                auto opened =
                    platform::open_shm_duplication(display.monitor_name, rect_of(display));
                if (opened) {
                    duplication = std::move(*opened);
                    return true;
                }
            }
        }
        return false;
    }

    // `in_place`: the pixels stay where the layer put them until the next acquire.
    // `read_rows`: the rows the layer read into its segment (empty: all of them).
    Status store_pixels(const platform::CapturedPixels& px, bool in_place,
                        std::span<const platform::RowSpan> read_rows) {
        if (px.width == 0 || px.height == 0 || px.width > platform::kMaxCaptureDimension ||
            px.height > platform::kMaxCaptureDimension ||
            px.stride < static_cast<uint64_t>(px.width) * 4) {
            return fail("Captured frame has invalid dimensions");
        }
        display.width = px.width;
        display.height = px.height;
        const size_t bytes = static_cast<size_t>(px.width) * px.height * 4;
        if (in_place && px.stride == static_cast<uint64_t>(px.width) * 4) {
            shm_view = std::span<const uint8_t>(px.data, bytes);
        } else {
            shm_view = {};
            bgra.resize(bytes);
            copy_bgrx_to_bgra(px.data, px.stride, px.width, px.height, bgra.data());
        }
        has_frame = true;
        picture = next_picture_name();
        changed_rows.clear();
        differs_from = read_rows.empty() ? 0 : segment_picture;
        if (differs_from != 0) {
            for (const platform::RowSpan& r : read_rows) changed_rows.push_back({r.first, r.count});
        }
        segment_picture = picture;
        return ok();
    }

    Poll try_capture_shm(uint32_t timeout_ms) {
        if (!duplication) return Poll::error;
        auto got = platform::acquire_next_frame(*duplication, timeout_ms);
        switch (got.status) {
            case platform::AcquireStatus::timeout:
                return Poll::none;
            case platform::AcquireStatus::access_lost:
                return Poll::error;
            case platform::AcquireStatus::frame:
                break;
        }
        return store_pixels(got.pixels, true, got.read_rows) ? Poll::frame : Poll::error;
    }

    // Re-creates the duplication on its own connection; false when that failed.
    bool reduplicate() {
        if (!duplication) return false;
        keep_picture();
        segment_picture = 0;
        return platform::reopen_shm_duplication(*duplication).ok();
    }

    void keep_picture() {
        if (shm_view.empty()) return;
        bgra.assign(shm_view.begin(), shm_view.end());
        shm_view = {};
    }

    void drop_duplication() {
        keep_picture();
        segment_picture = 0;
        duplication.reset();
    }

    platform::ScreenReader* screen_reader() {
        if (reader && platform::screen_reader_broken(*reader)) reader.reset();
        if (!reader) {
            auto opened = platform::open_screen_reader();
            if (!opened) return nullptr;
            reader = std::move(*opened);
        }
        return reader.get();
    }

    Status read_screen() {
        if (display.width == 0 || display.height == 0) {
            return fail("Invalid display dimensions for GDI capture");
        }
        platform::ScreenReader* r = screen_reader();
        if (!r) return fail("GetDC failed");
        if (!platform::read_screen_rect(*r, rect_of(display), bgra)) {
            return fail("GDI BitBlt/GetDIBits failed");
        }
        shm_view = {};
        has_frame = true;
        picture = next_picture_name();
        differs_from = 0;
        changed_rows.clear();
        return ok();
    }

    // The window query takes several round trips to the server. While the screen is
    // static and silent, every call past the staleness limit asks it, so the answer
    // is kept for a moment: a fullscreen window is noticed at most 250 ms late.
    bool fullscreen() {
        const auto t = now();
        if (fullscreen_checked && t - *fullscreen_checked < kFullscreenCacheFor &&
            t >= *fullscreen_checked) {
            return fullscreen_cached;
        }
        platform::ScreenReader* r = screen_reader();
        fullscreen_cached = r && platform::foreground_window_covers(*r, rect_of(display));
        fullscreen_checked = t;
        return fullscreen_cached;
    }

    // --- results -------------------------------------------------------------------

    CaptureResult result(std::string_view method, Clock::time_point start) const {
        CaptureResult r;
        r.bgra = shm_view.empty() ? std::span<const uint8_t>(bgra.data(), bgra.size()) : shm_view;
        r.method = method;
        r.capture_us = static_cast<uint64_t>(std::max<int64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now() - start).count(), 0));
        r.width = display.width;
        r.height = display.height;
        r.picture = picture;
        r.differs_from = differs_from;
        r.changed_rows = changed_rows;
        return r;
    }

    // A repeat of what `bgra` holds. Before any capture filled it the buffer is only
    // zeros, which must not pass for a picture: the capture error goes out instead.
    Result<std::optional<CaptureResult>> repeat(std::string_view method, Clock::time_point start,
                                                const Status& refresh) const {
        if (!has_frame) {
            return fail(refresh ? std::string("No frame captured yet") : refresh.error());
        }
        return std::optional<CaptureResult>(result(method, start));
    }

    Result<std::optional<CaptureResult>> capture(uint32_t timeout_ms, bool allow_repeat,
                                                 bool want_cpu, bool audio_recent);
};

Result<std::optional<CaptureResult>> DesktopCapturer::State::capture(uint32_t timeout_ms,
                                                                     bool allow_repeat,
                                                                     bool want_cpu,
                                                                     bool audio_recent) {
    using Out = std::optional<CaptureResult>;
    const auto start = now();

    // Re-creation when no fast back-end is left, at most once per 1501 ms.
    if (!duplication &&
        std::chrono::duration_cast<milliseconds>(start - last_reinit_attempt) >= kReinitSpacing) {
        last_reinit_attempt = start;
        open_first_backend();
    }

    // The window query costs round trips; ask only when a rule needs the answer.
    std::optional<bool> fullscreen_memo;
    auto is_fullscreen = [&] {
        if (!fullscreen_memo) fullscreen_memo = fullscreen();
        return *fullscreen_memo;
    };

    bool fall_through = !duplication;
    if (duplication) {
        const Poll polled = try_capture_shm(timeout_ms);
        if (polled == Poll::frame) {
            last_fresh_shm_frame = now();
            guard_until.reset();
            return Out(result(want_cpu ? labels::kShmNew : labels::kShmNewGpuMode, start));
        }
        if (polled == Poll::error) {
            if (!reduplicate()) {
                drop_duplication();
                last_reinit_attempt = now();
            }
            fall_through = true;
        }
    }

    if (!fall_through) {
        // Staleness recovery: a duplication can stop delivering while the picture
        // still changes (games switching modes). Sound or a fullscreen window say
        // that it probably does.
        const auto t = now();
        if (t - last_fresh_shm_frame > kStaleAfter &&
            t - last_recovery_attempt > kRecoverySpacing && (audio_recent || is_fullscreen())) {
            last_recovery_attempt = t;
            if (reduplicate()) {
                if (try_capture_shm(kRecoveryWaitMs) == Poll::frame) {
                    last_fresh_shm_frame = now();
                    guard_until.reset();
                    return Out(result(
                        want_cpu ? labels::kShmRecovered : labels::kShmRecoveredGpuMode, start));
                }
            }
            // No compositor back-end to switch to (kCaptureBackends): a fullscreen
            // game with sound gets the guard window instead.
            if (audio_recent && is_fullscreen()) guard_until = now() + kGuardWindow;
        }

        // Guard window: while a fullscreen game plays sound and the duplication is
        // stuck, XGetImage keeps the picture moving.
        if (guard_until && audio_recent && now() < *guard_until && is_fullscreen()) {
            if (read_screen()) return Out(result(labels::kScreenReadGuard, start));
        }

        if (!allow_repeat) return Out();
        if (!has_frame) {
            Status read = read_screen();
            return repeat(labels::kScreenReadFirst, start, read);
        }
        return repeat(want_cpu ? labels::kShmRepeat : labels::kShmRepeatGpuMode, start, ok());
    }

    Status read = read_screen();
    if (!read) return std::move(read).take_error();
    return Out(result(labels::kScreenReadFallback, start));
}

// --- DesktopCapturer ---------------------------------------------------------------

DesktopCapturer::DesktopCapturer(std::unique_ptr<State> state) : s_(std::move(state)) {}
DesktopCapturer::DesktopCapturer(DesktopCapturer&&) noexcept = default;
DesktopCapturer& DesktopCapturer::operator=(DesktopCapturer&&) noexcept = default;
DesktopCapturer::~DesktopCapturer() = default;

namespace {

std::unique_ptr<DesktopCapturer::State> new_state(const DisplayInfo& display, CaptureClock clock) {
    auto s = std::make_unique<DesktopCapturer::State>();
    s->clock = clock ? std::move(clock) : CaptureClock([] { return Clock::now(); });
    s->display = display;
    // Bounded before the first allocation: the record may come from a settings file.
    s->display.width = std::clamp<uint32_t>(s->display.width, 1, platform::kMaxCaptureDimension);
    s->display.height = std::clamp<uint32_t>(s->display.height, 1, platform::kMaxCaptureDimension);
    s->bgra.assign(static_cast<size_t>(s->display.width) * s->display.height * 4, 0);
    const auto now = s->clock();
    s->last_reinit_attempt = now;
    s->last_fresh_shm_frame = now;
    s->last_recovery_attempt = now - std::chrono::seconds(5);
    return s;
}

}  // namespace

Result<DesktopCapturer> DesktopCapturer::create(size_t display_index, CaptureClock clock) {
    const auto displays = enumerate_displays();
    if (displays.empty()) return fail("No displays found");
    const DisplayInfo& chosen =
        display_index < displays.size() ? displays[display_index] : displays.front();
    auto s = new_state(chosen, std::move(clock));
    s->open_first_backend();
    return DesktopCapturer(std::move(s));
}

Result<DesktopCapturer> DesktopCapturer::new_compositor_only(CaptureClock) {
    if (enumerate_displays().empty()) return fail("No displays found");
    constexpr const CaptureBackendInfo& compositor = capture_backend(CaptureBackend::compositor);
    // A system that offers the compositor back-end would open it here; X11 has none.
    static_assert(!compositor.available);
    return fail(std::string(compositor.unavailable_text));
}

Result<std::optional<CaptureResult>> DesktopCapturer::capture_frame_ex(uint32_t timeout_ms,
                                                                       bool allow_repeat,
                                                                       bool want_cpu,
                                                                       bool audio_recent) {
    return s_->capture(timeout_ms, allow_repeat, want_cpu, audio_recent);
}

const DisplayInfo& DesktopCapturer::display() const {
    return s_->display;
}
bool DesktopCapturer::has_shm_slot() const {
    return s_->duplication != nullptr;
}
CaptureBackend DesktopCapturer::active_backend() const {
    return s_->duplication ? CaptureBackend::shm_duplication : CaptureBackend::screen_read;
}

}  // namespace vh::capture
