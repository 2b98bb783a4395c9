#pragma once
// The tray's menu: which rows it shows for the engine's state, and what the
// guests' mouse-and-keyboard switch turns the rights into.

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_records.hpp"
#include "platform/tray_sni.hpp"

namespace vh::tray {

inline constexpr int32_t kOpenItem = 1001;
inline constexpr int32_t kCopyCodeItem = 1002;
inline constexpr int32_t kStopSharingItem = 1003;
inline constexpr int32_t kExitItem = 1004;
inline constexpr int32_t kGuestInputItem = 1005;
// The separator's row id; never a command.
inline constexpr int32_t kSeparatorRow = 1;

inline constexpr const char* kTrayTooltip = "VellHarbor — Low-Latency Streaming";

// What the rows depend on, copied from the engine one cell at a time.
struct TrayMenuState {
    std::string vell_code;
    bool hosting = false;
    bool guest_keyboard = false;
    bool guest_mouse = false;
};

// Open; copy the code (only with a code); stop sharing (only while hosting);
// the guests' mouse and keyboard (checked while either is allowed); a
// separator; exit.
std::vector<platform::TrayMenuEntry> tray_menu_rows(const TrayMenuState& state);

// The switch withdraws both rights while either is allowed and grants both
// when neither is; the gamepad right stays as it is.
host::PeerPermissions toggled_guest_input(const host::HostConfig& config);

}  // namespace vh::tray
