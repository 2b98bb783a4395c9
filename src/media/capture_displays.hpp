#pragma once
// The displays the host can capture: one record per RandR monitor of the X screen.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vh::platform {
struct X11Screen;
}

namespace vh::capture {

// Field order is also the order of the keys wherever the record is written as JSON.
struct DisplayInfo {
    size_t id = 0;               // position in the list of the same enumeration
    uint32_t adapter_index = 0;  // the X screen number
    uint32_t output_index = 0;   // the monitor's position in the server's monitor list
    std::string gpu_name;        // the RandR provider's name, else the X server's vendor
    uint32_t vendor_id = 0;      // X11 does not tie a monitor to a PCI vendor: 0
    std::string monitor_name;    // the RandR monitor name, such as "DP-1"
    int32_t left = 0;
    int32_t top = 0;
    uint32_t width = 1;
    uint32_t height = 1;
    bool is_primary = false;  // exactly when left and top are both 0
    bool operator==(const DisplayInfo&) const = default;
};

// The gpu_name of the record that stands in when the screen reports no monitor.
inline constexpr const char* kStandbyDisplayName = "Primary Desktop (GDI)";

// Every active monitor with a non-empty rectangle, ids 0, 1, 2, ... in server order;
// exactly one stand-by record when the screen reports none; empty only when the X
// display cannot be opened. Never fails.
std::vector<DisplayInfo> enumerate_displays();

// The same rules on an already-queried screen.
std::vector<DisplayInfo> displays_from_screen(const platform::X11Screen& screen,
                                              uint32_t screen_number = 0);

}  // namespace vh::capture
