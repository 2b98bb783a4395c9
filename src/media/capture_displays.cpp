#include "media/capture_displays.hpp"

#include <algorithm>

#include "platform/display_x11.hpp"

namespace vh::capture {

std::vector<DisplayInfo> displays_from_screen(const platform::X11Screen& screen,
                                              uint32_t screen_number) {
    const std::string gpu_name =
        screen.provider_name.empty() ? screen.server_vendor : screen.provider_name;
    std::vector<DisplayInfo> displays;
    for (size_t i = 0; i < screen.monitors.size(); ++i) {
        const auto& m = screen.monitors[i];
        if (m.rect.width == 0 || m.rect.height == 0) continue;
        DisplayInfo d;
        // Counts kept records, while output_index counts the server's monitors: if monitor 0 is
        // empty, monitor 1 gets id 0 and output_index 1.
        d.id = displays.size();
        d.adapter_index = screen_number;
        d.output_index = static_cast<uint32_t>(i);
        d.gpu_name = gpu_name;
        d.vendor_id = 0;
        d.monitor_name = m.name;
        d.left = m.rect.x;
        d.top = m.rect.y;
        d.width = m.rect.width;
        d.height = m.rect.height;
        // RandR's own primary flag is not used: callers treat the display at the
        // desktop's origin as the main one.
        d.is_primary = d.left == 0 && d.top == 0;
        displays.push_back(std::move(d));
    }
    if (displays.empty()) {
        DisplayInfo d;
        d.gpu_name = kStandbyDisplayName;
        d.monitor_name = "\\\\.\\DISPLAY1";
        // Each side has its own minimum: a 1024x768 root gives 1280x768.
        d.width = std::max<uint32_t>(screen.root_width, 1280);
        d.height = std::max<uint32_t>(screen.root_height, 720);
        d.is_primary = true;
        displays.push_back(std::move(d));
    }
    return displays;
}

std::vector<DisplayInfo> enumerate_displays() {
    auto screen = platform::query_x11_screen();
    if (!screen) return {};
    return displays_from_screen(*screen);
}

}  // namespace vh::capture
