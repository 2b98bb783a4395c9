#pragma once
// What one desktop capture hands to its caller: the picture in system memory and the
// method label.

#include <cstdint>
#include <span>
#include <string_view>

namespace vh::capture {

// A read-only view of a BGRA picture: B, G, R, A bytes, rows top-down, `stride`
// bytes from one row to the next (at least width * 4).
struct BgraFrame {
    std::span<const uint8_t> bytes;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
};

// One successful capture. `bgra` views the capturer's newest picture and stays valid
// until the next call on the same capturer; rows are tightly packed, top-down. The
// fourth byte of a pixel is padding: shared-memory frames are handed out as the X
// server wrote them, and X leaves that byte unspecified (XGetImage frames set it to
// 255). Consumers treat the picture as B, G, R, X.
// Rows `first` .. `first + count - 1` of a picture.
struct RowRange {
    uint32_t first = 0;
    uint32_t count = 0;
};

struct CaptureResult {
    std::span<const uint8_t> bgra;
    std::string_view method;  // one of the labels below
    uint64_t capture_us = 0;  // from the start of the call until the result was ready
    uint32_t width = 0;
    uint32_t height = 0;
    // Names the picture, unique in the process (0: unnamed); a repeat names the
    // picture it repeats, so a consumer can tell it already has it.
    uint64_t picture = 0;
    // When not 0: this picture is picture `differs_from` with only `changed_rows`
    // (in order, valid as long as `bgra`) read again; every other row is the same.
    uint64_t differs_from = 0;
    std::span<const RowRange> changed_rows;

    uint32_t stride() const { return width * 4; }
    BgraFrame frame() const { return BgraFrame{bgra, width, height, width * 4}; }
};

// Method labels. The "DXGI-" family names the shared-memory back-end and "GDI-" the
// XGetImage one (label families in kCaptureBackends); the texts are the ones
// telemetry and the control page show. New: a new picture; Recovered: the first
// after a staleness re-duplication; Repeat: the last picture again; GpuMode: asked
// with want_cpu false (the picture is in `bgra` all the same).
namespace labels {
inline constexpr std::string_view kShmNewGpuMode = "DXGI-GPU-ZeroCopy";
inline constexpr std::string_view kShmNew = "DXGI-DD";
inline constexpr std::string_view kShmRecoveredGpuMode = "DXGI-GPU-Recovered";
inline constexpr std::string_view kShmRecovered = "DXGI-DD-Recovered";
inline constexpr std::string_view kShmRepeatGpuMode = "DXGI-GPU-Cached";
inline constexpr std::string_view kShmRepeat = "DXGI-Cached";
inline constexpr std::string_view kScreenReadFirst = "GDI-Init";
inline constexpr std::string_view kScreenReadGuard = "GDI-FullscreenGuard";
inline constexpr std::string_view kScreenReadFallback = "GDI-Fallback";
}  // namespace labels

}  // namespace vh::capture
