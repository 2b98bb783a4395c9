#include "app/tray_menu.hpp"

namespace vh::tray {

std::vector<platform::TrayMenuEntry> tray_menu_rows(const TrayMenuState& state) {
    std::vector<platform::TrayMenuEntry> rows;
    rows.push_back({kOpenItem, "Mở Giao Diện VellHarbor"});
    if (!state.vell_code.empty())
        rows.push_back({kCopyCodeItem, "Sao Chép Mã Kết Nối (VellCode)"});
    if (state.hosting) rows.push_back({kStopSharingItem, "Dừng Chia Sẻ Máy"});
    rows.push_back({kGuestInputItem,
                    "Cho phép Khách dùng Chuột & Bàn phím",
                    false, true, state.guest_keyboard || state.guest_mouse});
    rows.push_back({kSeparatorRow, "", true});
    rows.push_back({kExitItem, "Thoát VellHarbor"});
    return rows;
}

host::PeerPermissions toggled_guest_input(const host::HostConfig& config) {
    const bool grant = !config.allow_guest_keyboard && !config.allow_guest_mouse;
    return {config.allow_guest_gamepad, grant, grant};
}

}  // namespace vh::tray
