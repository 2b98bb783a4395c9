#pragma once
// Screen capture on X11: the shared-memory duplication of one monitor (with damage
// tracking, so that a static screen costs a non-blocking poll), a plain XGetImage
// reader and the foreground-window test.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/display_x11.hpp"
#include "util/result.hpp"

namespace vh::platform {

// Largest width or height any capture path accepts, checked before memory is taken.
inline constexpr uint32_t kMaxCaptureDimension = 16384;

// Failure seam for tests: each flag makes one back-end operation fail the way a real
// fault would, so the capturer's fallback logic can be driven on a real display.
struct CaptureFaultInjection {
    std::atomic<bool> fail_shm_open{false};     // opening a duplication fails
    std::atomic<bool> fail_shm_acquire{false};  // acquiring reports the duplication lost
    std::atomic<bool> stall_shm{false};         // acquiring never sees a new frame
    std::atomic<bool> fail_shm_reopen{false};   // re-creating a duplication fails
    std::atomic<bool> fail_screen_read{false};  // XGetImage fails

    void clear() {
        fail_shm_open = fail_shm_acquire = stall_shm = fail_shm_reopen = fail_screen_read = false;
    }
};
CaptureFaultInjection& capture_fault_injection();

// Pixels owned by the layer: B, G, R, X bytes (the X byte is undefined), `stride`
// bytes per row; valid until the next call on the object that produced them.
struct CapturedPixels {
    const uint8_t* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
};

enum class AcquireStatus { frame, timeout, access_lost };

// Rows `first` .. `first + count - 1` of a monitor's picture.
struct RowSpan {
    uint32_t first = 0;
    uint32_t count = 0;
    bool operator==(const RowSpan&) const = default;
};

struct AcquireOutcome {
    AcquireStatus status = AcquireStatus::timeout;
    CapturedPixels pixels;  // status frame
    // Status frame: the rows read again, in order, all others unchanged since the
    // previous frame of this duplication; empty when the whole picture was read.
    // Valid until the next call on the duplication.
    std::span<const RowSpan> read_rows;
    std::string error;  // status access_lost
};

// The rows a set of damaged rectangles touches, as few spans as the reads want:
// `rects` are (y, height) pairs in monitor rows, clipped to 0 .. `height`; spans
// closer than `merge_gap` rows are read as one, and at most `max_spans` remain
// (the closest neighbours are joined first).
std::vector<RowSpan> damaged_row_spans(std::span<const std::pair<int64_t, int64_t>> rects,
                                       uint32_t height, uint32_t merge_gap, size_t max_spans);

// --- Shared-memory duplication of one monitor ---------------------------------------

struct ShmDuplication;
struct ShmDuplicationDeleter {
    void operator()(ShmDuplication* duplication) const;
};
using ShmDuplicationPtr = std::unique_ptr<ShmDuplication, ShmDuplicationDeleter>;

// Opens its own connection and duplicates the RandR monitor `monitor_name`; when the
// screen has no RandR monitor at all, `fallback` (clipped to the screen) is used.
// The first acquire after opening delivers the current picture at once.
Result<ShmDuplicationPtr> open_shm_duplication(const std::string& monitor_name, X11Rect fallback);

// Rebuilds the duplication on the same connection with the monitor's current
// rectangle; the next acquire again delivers the current picture at once.
Status reopen_shm_duplication(ShmDuplication& duplication);

// Waits up to `timeout_ms` for the monitor's picture to change. A frame when it did,
// timeout when it did not, access_lost when the duplication is no longer usable
// (screen configuration changed, server gone, read failed).
AcquireOutcome acquire_next_frame(ShmDuplication& duplication, uint32_t timeout_ms);

X11Rect shm_duplication_rect(const ShmDuplication& duplication);

// --- Plain screen reads and window queries -------------------------------------------

struct ScreenReader;
struct ScreenReaderDeleter {
    void operator()(ScreenReader* reader) const;
};
using ScreenReaderPtr = std::unique_ptr<ScreenReader, ScreenReaderDeleter>;

Result<ScreenReaderPtr> open_screen_reader();

// Reads `rect` of the screen with XGetImage into `out` as tightly packed BGRA with
// A = 255; parts of the rectangle outside the screen read as opaque black. `out` is
// only touched when the read succeeded.
Status read_screen_rect(ScreenReader& reader, X11Rect rect, std::vector<uint8_t>& out);

// True when the active (else the focused) top-level window is viewable, is not a
// desktop window, covers at least rect's size and starts within 4 pixels of its
// top-left corner. Any failure gives false.
bool foreground_window_covers(ScreenReader& reader, X11Rect rect);

bool screen_reader_broken(const ScreenReader& reader);

}  // namespace vh::platform
