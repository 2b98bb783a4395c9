/*
 * Translates between three views of a key. A scancode becomes a message with a generic modifier
 * code, scan code and extended flag; sent_key_for recovers the left or right side from those last
 * two; and immersive_captures decides from code and modifiers whether the viewer takes the key
 * from the desktop. Nothing here keeps state.
 */
#include "client/viewer_keys.hpp"

#include "platform/keymap_x11.hpp"

namespace vh::client {
namespace {

// Keypad keys without Num Lock: virtual key they become.
struct KeypadNavigation {
    uint16_t digit_vk, navigation_vk;
};
constexpr KeypadNavigation kKeypadNavigation[] = {
    {0x60, 0x2D}, {0x61, 0x23}, {0x62, 0x28}, {0x63, 0x22}, {0x64, 0x25}, {0x65, 0x0C},
    {0x66, 0x27}, {0x67, 0x24}, {0x68, 0x26}, {0x69, 0x21}, {0x6E, 0x2E},
};

uint16_t generic_modifier(uint16_t vk) {
    switch (vk) {
        case kVkLShift:
        case kVkRShift:
            return kVkShift;
        case kVkLControl:
        case kVkRControl:
            return kVkControl;
        case kVkLMenu:
        case kVkRMenu:
            return kVkMenu;
        default:
            return vk;
    }
}

}  // namespace

std::optional<KeyMessage> key_message_for_scancode(uint16_t sdl_scancode, bool num_lock) {
    const platform::KeyRow* row = platform::find_key_by_sdl_scancode(sdl_scancode);
    if (!row) return std::nullopt;
    KeyMessage m;
    m.vk = generic_modifier(row->vk);
    // The high byte is the prefix and the low byte the code: 0xE01D gives scan 0x1D and extended
    // true.
    const uint16_t prefix = row->scan_ex >> 8;
    m.scan = row->scan_ex & 0xFF;
    m.extended = prefix == 0xE0;
    // Pause is the one key with the E1 prefix; its message carries 0x45.
    if (prefix == 0xE1) m.scan = 0x45;
    if (!num_lock) {
        // Only the virtual key changes; the scan code still names the keypad key.
        for (const auto& k : kKeypadNavigation)
            if (k.digit_vk == m.vk) m.vk = k.navigation_vk;
    }
    return m;
}

SentKey sent_key_for(const KeyMessage& m) {
    switch (m.vk) {
        case kVkShift:
            // Neither Shift is sent as extended, so the scan code alone tells the sides apart.
            return {m.scan == 0x36 ? kVkRShift : kVkLShift, false};
        case kVkControl:
            return {m.extended ? kVkRControl : kVkLControl, m.extended};
        case kVkMenu:
            return {m.extended ? kVkRMenu : kVkLMenu, m.extended};
        default:
            return {m.vk, m.extended};
    }
}

bool immersive_captures(uint16_t vk, bool ctrl, bool alt, bool shift) {
    const bool windows_key = vk == kVkLWin || vk == kVkRWin;
    const bool esc_or_tab = vk == kVkEscape || vk == kVkTab;
    // Ctrl+Alt+Shift belongs to the viewer's own commands.
    if (ctrl && alt && shift) return false;
    // Alt+Shift+Tab is captured as well, while Ctrl+Esc without Alt is not.
    if (alt) return windows_key || esc_or_tab;  // with or without Ctrl
    return windows_key;                         // Ctrl alone, or nothing
}

}  // namespace vh::client
