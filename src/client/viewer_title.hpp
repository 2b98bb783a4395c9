#pragma once
// The viewer has no overlay: status, statistics, modes and toasts all go into
// the window title, composed here.

#include <cstdint>
#include <optional>
#include <string>

#include "client/viewer_shared.hpp"

namespace vh::client {

// Everything the title shows, as plain values.
struct TitleInputs {
    std::optional<std::string> toast;  // shown (younger than two seconds)
    std::string status_text;
    std::string transport_label;
    bool show_stats = true;
    uint32_t back_width = 0, back_height = 0;
    float fps = 0, rtt_ms = 0, decode_ms = 0;
    std::string codec_label;
    float sharpness = 0;
    uint32_t bitrate_kbps = 0;
    uint32_t fec_recovered = 0;
    uint32_t pad_emulation = 0;
    bool smooth_vsync = true;
    bool tearing_supported = false;
    bool relative_mouse_active = false;
    uint32_t cursor_mode = 0;
    bool host_cursor_known = false;
    bool host_cursor_shapeless = false;
    bool kbm_enabled = false;
    bool immersive = false;
    bool allow_keyboard = true, allow_mouse = true, allow_gamepad = true;
};

inline constexpr std::string_view kHelpTitle = "VellHarbor Native Client (Ctrl+Alt+Shift+H: Help)";

std::string format_viewer_title(const TitleInputs& in);

// Reads the inputs from the shared state (a toast two seconds old or older is
// removed there) and formats them. `tearing_supported`: a swap interval of 0
// took and no compositing manager runs.
std::string compose_viewer_title(ViewerShared& shared, uint32_t back_width, uint32_t back_height,
                                 bool tearing_supported, ViewerClock::time_point now);

}  // namespace vh::client
