#pragma once
// The hotkey guide: an information box listing the viewer's commands, shown
// from a thread of its own so that the viewer keeps running (and several
// guides may be open at once).

#include <string>
#include <string_view>

namespace vh::client {

inline constexpr std::string_view kHotkeyGuideThreadName = "vellharbor-hotkey-help";
inline constexpr std::string_view kHotkeyGuideCaption = "VellHarbor v2.3.0 — Phím Tắt & Menu Nhanh";

// The guide's 21 lines, joined by line feeds, with no final line feed.
std::string hotkey_guide_text();

// Returns at once; a thread that cannot be started shows no guide.
void spawn_hotkey_cheatsheet_popup();

}  // namespace vh::client
