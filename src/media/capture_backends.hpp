#pragma once
// The capture back-ends in the order the capturer tries them. The order, the label
// family each one's frames carry and the text of a back-end this system cannot offer
// are what telemetry, the control page and the self-test show, so they stay here as
// data even where a back-end has no implementation on X11.

#include <array>
#include <cstdint>
#include <string_view>

namespace vh::capture {

enum class CaptureBackend : uint8_t {
    shm_duplication,  // X11 MIT-SHM copy of the monitor, damage-driven
    compositor,       // a compositor capture session: none on X11 without a portal
    screen_read,      // plain XGetImage, the last resort that needs no state
};

struct CaptureBackendInfo {
    CaptureBackend id;
    std::string_view label_family;  // the prefix of its frames' method labels
    std::string_view facility;      // what it is on this system
    bool available;
    std::string_view unavailable_text;  // what opening it answers when not available
};

inline constexpr std::array<CaptureBackendInfo, 3> kCaptureBackends{{
    {CaptureBackend::shm_duplication, "DXGI", "X11 MIT-SHM duplication", true, {}},
    {CaptureBackend::compositor, "WGC", "compositor capture session", false,
     "Windows.Graphics.Capture is not supported on this OS build"},
    {CaptureBackend::screen_read, "GDI", "XGetImage", true, {}},
}};

constexpr const CaptureBackendInfo& capture_backend(CaptureBackend id) {
    for (const auto& backend : kCaptureBackends) {
        if (backend.id == id) return backend;
    }
    return kCaptureBackends.back();
}

}  // namespace vh::capture
